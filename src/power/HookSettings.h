#pragma once

#include "link/PortMap.h"
#include "power/LastPort.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>
#include <sys/types.h>

namespace kestrel::power {

// Who owns a file in the working folder and the folder itself, and their modes (st_mode).
struct OwnerFacts
{
    uid_t fileOwner = 0;
    mode_t fileMode = 0;
    uid_t folderOwner = 0;
    mode_t folderMode = 0;
};

// Whether `kestrel --kill-power`, run as root by the shutdown hook, may believe what a file of
// the working folder says about the power-down (where the flag is, which device is the unit's).
// The service writes those files as the folder's owner (`kestrel`), an administrator as root:
// the file is believed when it belongs to root or to the folder's owner, when only its owner may
// write it and when the folder is not writable by all. Whether group or others may read it does
// not matter: kill-power reads no password. Empty when believed; otherwise the checks that failed
// and the commands that mend them, for `path` in `folder`.
QString distrustReason(const OwnerFacts &facts, const QString &path, const QString &folder);

// The lines of server.ini's [shutdown] section (keys in lower case, values as written: quoted
// ones unquoted, a comment after an unquoted one dropped), and one problem per line that could
// not be read. The other sections are the servers' business and are not looked at.
struct ShutdownEntry
{
    int line = 0;
    QString key;
    std::optional<QString> value; // nothing when the line is malformed (an open quote, no "=")
};
std::vector<ShutdownEntry> parseShutdownSection(QByteArrayView text);

// What the hook takes from the working folder: server.ini's [shutdown] flag, lastport.ini and
// comports.ini, each only from a file it may believe (`distrustReason`). Every setting left out
// is one line of `dropped`, with its reason.
struct HookSettings
{
    QString flag = QStringLiteral("/etc/killpower"); // upsmon's POWERDOWNFLAG
    std::optional<UnitPort> lastPort;
    PortMap ports;
    QStringList dropped;
};
// Reads at most a few KB of each file; opens nothing for writing, follows no FIFO or device
// (only regular files are read, none is waited for).
HookSettings readHookSettings(const QString &workDir);

} // namespace kestrel::power
