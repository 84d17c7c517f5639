// The NUT server's request lines: any bytes, line after line on one session, get one bounded
// reply each that is whole lines of text, never echoes a password, and reads back as words;
// a failed login only ever comes from a line the server paces as a password check.
//
// The first byte picks the link phase and the FSD flag; a line "!<c><text>" stores <text> as
// the unit's reply to command <c> (what a unit may send ends up in the replies too).
#include "FuzzCheck.h"
#include "server/NutLoginGuard.h"
#include "server/NutProtocol.h"

#include <cstddef>
#include <cstdint>

namespace {

bool hasControl(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    using namespace kestrel;
    UnitSnapshot unit;
    unit.link = static_cast<LinkPhase>(data[0] % 3);
    const bool fsd = (data[0] & 0x80) != 0;
    unit.model = QStringLiteral("Smart 700");
    unit.portName = QStringLiteral("COM1");
    ServerSettings settings;
    settings.users.push_back(ServerUser{QStringLiteral("monuser"), QStringLiteral("pw-7Qx"), true});
    settings.users.push_back(ServerUser{QStringLiteral("reader"), QStringLiteral("pw-9Zk"), false});
    NutSession session;
    const QList<QByteArray> logins{"127.0.0.1"};

    bool planted = false; // a password placed in the unit's replies may come back from there
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    for (const QByteArray &line : input.split('\n')) {
        if (line.size() > kNutMaxLine)
            continue; // the server refuses these before they are parsed
        if (line.startsWith('!') && line.size() >= 2) {
            unit.replies[line[1]] = UnitReading{QString::fromUtf8(line.mid(2)), {}, {}};
            planted = planted || line.contains("pw-");
            continue;
        }
        const NutContext context{unit, settings, fsd, logins, "1.0"};
        // Only a line the server paces as a password check can be a failed login.
        const bool passwordCheck = isPasswordCheck(line, session);
        const NutReply reply = nutAnswer(line, session, context);
        FUZZ_CHECK(!reply.failedLogin || (passwordCheck && reply.denied));
        FUZZ_CHECK(!reply.text.isEmpty() && reply.text.endsWith('\n'));
        FUZZ_CHECK(reply.text.size() < 64 * 1024);
        FUZZ_CHECK(planted || !reply.text.contains("pw-"));
        FUZZ_CHECK(!reply.denied || reply.text == "ERR ACCESS-DENIED\n");
        FUZZ_CHECK(!reply.forcedShutdown || reply.text == "OK FSD-SET\n");
        for (const QByteArray &replyLine : reply.text.chopped(1).split('\n')) {
            FUZZ_CHECK(!replyLine.isEmpty() && !hasControl(replyLine));
            FUZZ_CHECK(splitNutLine(replyLine).has_value());
        }
        // Words without control characters read back the same once quoted.
        if (const auto words = splitNutLine(line)) {
            QByteArray again;
            bool plain = true;
            for (const QByteArray &w : *words) {
                plain = plain && !hasControl(w);
                again += quoteNutValue(w) + ' ';
            }
            if (plain)
                FUZZ_CHECK(splitNutLine(again) == words);
        }
    }
    return 0;
}
