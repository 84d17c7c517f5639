#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace kestrel {

// Where a server listens: "127.0.0.1:3493", "[::1]:3493" (an IPv6 address in brackets).
struct ListenAddress
{
    QString host;
    quint16 port = 0;

    // The same address: a server listening on one need not start again for the other.
    bool operator==(const ListenAddress &) const = default;
};

// "host:port" -> the address; nothing when the text is not one (no port, port 0 or above
// 65535, an IPv6 address without its brackets, an empty host).
std::optional<ListenAddress> parseListenAddress(QStringView text);

// The most [nut] max_clients may ask for.
inline constexpr int kMaxNutClients = 10'000;

// A user of the NUT server.
struct ServerUser
{
    QString name;
    QString password;
    bool primary = false; // may PRIMARY (MASTER) and FSD
    // The unit's commands this user may run (INSTCMD): none, those named, or all of them.
    QStringList instcmds{};
    bool allInstcmds = false;
    bool maySet = false; // actions = set: may change the unit's settings (SET VAR)
    bool mayFsd = false; // actions = fsd: may FSD without being primary

    bool mayRun(QStringView command) const { return allInstcmds || instcmds.contains(command); }
    bool mayForceShutdown() const { return primary || mayFsd; }
};

// The settings of the servers, from "server.ini" in the working folder. Every server is off
// while its "listen" key is absent. The file is the users' interface:
//   [nut]          listen = 127.0.0.1:3493 ; ups = kestrel ; max_clients = 1024
//                  power_commands = false ; mfr = ...
//   [user NAME]    password = ... ; primary = true ; instcmds = all | a, b ; actions = set, fsd
//   [metrics]      listen = 127.0.0.1:9099
//   [shutdown]     flag = /etc/killpower
// UTF-8. A comment is a line whose first non-blank character is ";" or "#"; a value is the
// rest of its line after "=", ";" and "#" included, or a text in double quotes (\" and \\ inside
// stand for a quote and a backslash). Only the values that can never hold ";" or "#" (listen,
// ups, primary) drop a comment after them, as older files have it. Keys and section names are
// case-insensitive, unknown sections and keys are ignored with one message. A user without a
// password is left out, with a message.
struct ServerSettings
{
    static constexpr const char *kFileName = "server.ini";

    std::optional<ListenAddress> nutListen;
    QString upsName = QStringLiteral("kestrel");
    int nutMaxClients = 1024; // [nut] max_clients: connections served at once (upsd's MAXCONN)
    std::vector<ServerUser> users;
    // The commands that switch the load off (shutdown.*) are offered only when this is on.
    bool powerCommands = false;
    // ups.mfr and device.mfr: the unit does not say who made it.
    QString manufacturer;
    std::optional<ListenAddress> metricsListen;
    // The power-down flag (upsmon's POWERDOWNFLAG): `kestrel --kill-power` acts only while it exists.
    QString powerDownFlag = QStringLiteral("/etc/killpower");
    // One line each, for the message list and the log (never holding a password).
    QStringList problems;

    const ServerUser *user(const QString &name) const;
};

// The settings in a file's text.
ServerSettings parseServerSettings(QByteArrayView text);

// The settings in `path`; none (every server off) when the file does not exist. The file must
// belong to the user Kestrel runs as (or to root), and neither it nor its folder may be
// writable by others: otherwise nothing in it is used, every server stays off. A file that its
// group or others may read holds passwords in the open: the NUT server stays off. Either way
// one problem names the checks that failed and the commands that mend them.
ServerSettings readServerSettings(const QString &path);

} // namespace kestrel
