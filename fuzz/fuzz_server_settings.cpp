// server.ini: any bytes give settings that keep their promises. No user is left without a
// password, every listen address has a host and a port, and a password written back in quotes
// reads back the same.
#include "FuzzCheck.h"
#include "server/ServerSettings.h"

#include <cstddef>
#include <cstdint>

namespace {

// Built as text and encoded once: a character outside the BMP is two UTF-16 units.
QByteArray quoted(const QString &value)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return (out + QLatin1Char('"')).toUtf8();
}

void checkAddress(const std::optional<kestrel::ListenAddress> &a)
{
    if (a)
        FUZZ_CHECK(!a->host.isEmpty() && a->port != 0 && !a->host.contains(QLatin1Char(']')));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace kestrel;
    const QByteArrayView text(data, static_cast<qsizetype>(size));
    const ServerSettings s = parseServerSettings(text);
    checkAddress(s.nutListen);
    checkAddress(s.metricsListen);
    FUZZ_CHECK(!s.upsName.isEmpty());
    for (const ServerUser &u : s.users) {
        FUZZ_CHECK(!u.password.isEmpty() && !u.name.isEmpty());
        FUZZ_CHECK(s.user(u.name) != nullptr);
        // Without line ends, any password reads back the same once quoted.
        if (!u.password.contains(QLatin1Char('\n')) && !u.password.contains(QLatin1Char('\r'))) {
            const ServerSettings back =
                parseServerSettings("[user a]\npassword = " + quoted(u.password) + "\n");
            FUZZ_CHECK(back.users.size() == 1 && back.users[0].password == u.password);
        }
    }
    return 0;
}
