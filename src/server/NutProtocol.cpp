/*
 * Turns one NUT request line into its reply, working from the snapshot, settings and session
 * handed in. nutAnswer splits the line into words, offers them to nutServiceAnswer first and then
 * branches on the upper-cased first word; GET and LIST read variables that nutVariables builds
 * afresh for the request. USERNAME and PASSWORD merely store a word in the session, and LOGIN,
 * PRIMARY and FSD compare the pair later, so a client has to send those two first. Closing the
 * connection and forcing a shutdown are flagged in the NutReply for the caller to carry out.
 */
#include "server/NutProtocol.h"

#include "battery/BatteryServed.h"
#include "server/NutCommands.h"
#include "server/NutReplyParts.h"
#include "server/NutUnitTexts.h"
#include "unit/StatusWords.h"
#include "unit/UnitFreshness.h"

#include <QString>
#include <algorithm>
#include <cmath>

namespace kestrel {
namespace {

using nutreply::error;
using nutreply::isUps;
// Also carries ready-made ERR lines, such as those of unitUnavailable. The text passed in already
// ends in LF.
NutReply ok(const QByteArray &line)
{
    return nutreply::text(line);
}

// The protocol's version this server speaks (NETVER).
constexpr const char *kNetVersion = "1.3";

// The descriptions GET DESC gives, by variable name.
struct Description
{
    const char *name;
    const char *text;
};

// Independent of what the unit reports: GET DESC answers for a name listed here even while the
// unit is unreachable. A variable added to nutVariables needs a row here too, or GET DESC refuses
// it with VAR-NOT-SUPPORTED.
constexpr Description kDescriptions[] = {
    {"ups.status", "UPS status"},
    {"battery.charge", "Battery charge (percent of full)"},
    {"battery.voltage", "Battery voltage (V)"},
    {"battery.voltage.nominal", "Nominal battery voltage (V)"},
    {"ups.test.interval", "Interval between self tests (seconds)"},
    {"ups.alarm", "UPS alarms"},
    {"input.transfer.reason", "Reason for last transfer to battery"},
    {"battery.runtime", "Battery runtime (seconds)"},
    {"battery.date", "Battery change date"},
    {"battery.alarm.threshold",
     "Alarm setting (0: 5 s after a failure, T: 30 s, L: at low battery, N: never)"},
    {"battery.date.maintenance", "Battery replacement month forecast by Kestrel (first day)"},
    {"battery.health", "Battery capacity against its first measurement (percent)"},
    {"battery.status", "Battery health status (ok, replace soon, replace, unknown)"},
    {"input.voltage", "Input voltage (V)"},
    {"input.frequency", "Input line frequency (Hz)"},
    {"input.transfer.low", "Low voltage transfer point (V)"},
    {"input.transfer.high", "High voltage transfer point (V)"},
    {"input.sensitivity", "Input power sensitivity"},
    {"output.voltage", "Output voltage (V)"},
    {"ups.load", "Load on UPS (percent of full)"},
    {"ups.temperature", "UPS temperature (degrees C)"},
    {"ups.model", "UPS model"},
    {"ups.serial", "UPS serial number"},
    {"ups.mfr", "UPS manufacturer"},
    {"ups.mfr.date", "UPS manufacturing date"},
    {"device.mfr", "Device manufacturer"},
    {"ups.id", "UPS system identifier"},
    {"ups.firmware", "UPS firmware"},
    {"ups.test.result", "Results of last self test"},
    {"device.type", "Device type (ups, pdu, scd, psu, ats)"},
    {"device.model", "Device model"},
    {"device.serial", "Device serial number"},
    {"driver.name", "Driver name"},
    {"ups.delay.shutdown", "Interval to wait after shutdown with delay command (seconds)"},
    {"ups.delay.start", "Interval to wait before (re)starting the load (seconds)"},
    {"battery.charge.restart", "Minimum battery level for UPS restart after power-off (percent)"},
    {"battery.runtime.low", "Remaining battery runtime when UPS switches to LB (seconds)"},
};

// The match is case-sensitive, unlike that of the command words. Null means the name has no row.
const char *describe(QByteArrayView name)
{
    for (const Description &d : kDescriptions) {
        if (name == QByteArrayView(d.name))
            return d.text;
    }
    return nullptr;
}

// A reply's text without padding and the NUL bytes some units append; empty for "NA".
QByteArray cleanText(const QString &raw)
{
    // NUL bytes go first, because trimming stops at them: "NA" followed by a blank and a NUL is
    // still recognised as "NA" this way.
    QString text = raw;
    text.remove(QChar(u'\0'));
    text = text.trimmed();
    if (text == QLatin1String("NA"))
        return {};
    return text.toUtf8();
}

// A number as NUT prints it: plain decimal, no leading zeros, as many decimals as the unit sent.
// Only while the reading is current at `now`.
std::optional<QByteArray> plainNumber(const UnitSnapshot &unit, char command, const QDateTime &now)
{
    if (!readingCurrent(unit, command, now))
        return std::nullopt;
    const std::optional<double> value = unit.number(command);
    // An infinite or not-a-number value would otherwise be printed as a word where clients expect
    // digits.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    const UnitReading *r = unit.reply(command);
    // The decimals are counted in the raw reply, since the parsed double no longer tells 27.0 from
    // 27. "027.0" becomes 27.0 and "230.50" becomes 230.50; a reply without a dot is printed as a
    // whole number. Counting stops at the first character that is not a digit, and three decimals
    // are the most that are printed.
    int decimals = 0;
    if (r != nullptr) {
        const qsizetype dot = r->raw.indexOf(QLatin1Char('.'));
        if (dot >= 0) {
            for (qsizetype i = dot + 1; i < r->raw.size() && r->raw[i].isDigit(); ++i)
                ++decimals;
        }
    }
    return QByteArray::number(*value, 'f', std::min(decimals, 3));
}

// An empty value counts as not read: the variable is left out, so LIST VAR skips it and GET VAR
// answers VAR-NOT-SUPPORTED. The false marks it as a STRING for GET TYPE.
void addText(std::vector<NutVariable> &out, const char *name, const QByteArray &value)
{
    if (!value.isEmpty())
        out.push_back(NutVariable{QByteArray(name), value, false});
}

// Takes the optional straight from the helpers above, so a reading that is missing, too old or
// malformed simply leaves the variable out.
void addNumber(std::vector<NutVariable> &out, const char *name, const std::optional<QByteArray> &value)
{
    if (value)
        out.push_back(NutVariable{QByteArray(name), *value, true});
}

// An EEPROM setting, a whole number, times `scale` ("020" seconds; "05" minutes x 60); nothing
// for any other reply ("NA", "отсутствует", garbage). Like a name, served at any age once given
// since the link last came back: it changes only when the unit says so ("|"), and is read again.
std::optional<QByteArray> settingNumber(const UnitSnapshot &unit, char command, int scale = 1)
{
    const UnitReading *r = unit.reply(command);
    const QString text =
        r == nullptr || !readingCurrent(unit, command, QDateTime()) ? QString() : r->raw.trimmed();
    // Four digits at most keep the product within an int: 9999 x 60 is 599940. A sign, a dot or a
    // letter rejects the whole reply, so no half-read number is served.
    if (text.isEmpty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    // Going through an int drops the leading zeros: "020" gives 20, and "05" with a scale of 60
    // gives 300.
    return QByteArray::number(text.toInt() * scale);
}

// A name, a date or a setting: kept by the unit until it is told otherwise, so served at any
// age, but only as a value and only when given since the link last came back.
QByteArray replyText(const UnitSnapshot &unit, char command)
{
    // Never read, not read since the link came back and "NA" all end as an empty array, which
    // addText leaves out.
    const UnitReading *r = unit.reply(command);
    return r == nullptr || !readingCurrent(unit, command, QDateTime()) ? QByteArray() : cleanText(r->raw);
}

// Asked before the variables are read, so that an unreachable unit yields one error line and not a
// list with most of its entries missing.
std::optional<QByteArray> unitUnavailable(const NutContext &context)
{
    return nutUnitUnavailable(context.unit, context.now);
}

// USERNAME and PASSWORD: one word, given once per connection.
NutReply setOnce(std::optional<QByteArray> &slot, const QList<QByteArray> &w, const char *alreadySet)
{
    // The word count is tested before the slot, so a malformed repeat gets INVALID-ARGUMENT and
    // changes nothing.
    if (w.size() != 2)
        return error("INVALID-ARGUMENT");
    // The optional itself is tested, not its content: an empty word given as "" fills the slot as
    // well.
    if (slot)
        return error(alreadySet);
    // OK only confirms that the word was stored. Whether it is right comes out at the first
    // command that compares it.
    slot = w[1];
    return ok("OK\n");
}

// The user named by USERNAME when PASSWORD matched; nothing otherwise. Every password of the
// table is compared, so the time taken does not tell which names exist.
const ServerUser *authenticated(const NutSession &session, const NutContext &context)
{
    if (!session.username || !session.password)
        return nullptr;
    // The result points into context.settings.users and must not outlive that list. If two entries
    // match, the later one wins, as the loop does not stop at a match.
    const ServerUser *found = nullptr;
    for (const ServerUser &u : context.settings.users) {
        // Both comparisons are finished before they are combined. Written inside the && they would
        // skip the password whenever the name differs, and the time taken would show that.
        const bool nameMatches = sameSecret(u.name.toUtf8(), *session.username);
        const bool passwordMatches = sameSecret(u.password.toUtf8(), *session.password);
        if (nameMatches && passwordMatches)
            found = &u;
    }
    return found;
}

// A wrong password and a missing right give the client the same ACCESS-DENIED text. failedLogin is
// what tells the caller the two apart, so a known user who lacks a right is not counted as a
// failed login.
NutReply denied(bool failedLogin)
{
    NutReply r = error("ACCESS-DENIED");
    r.denied = true;
    r.failedLogin = failedLogin;
    return r;
}

NutReply answerGet(const QList<QByteArray> &w, NutSession &, const NutContext &context)
{
    // Guarantees that w[2] exists for the queries below. Each of them then checks its exact word
    // count, so surplus words are refused.
    if (w.size() < 3)
        return error("INVALID-ARGUMENT");
    const QByteArray what = w[1].toUpper();
    const QByteArray &ups = w[2];
    // Both are answered whatever the state of the link, as neither depends on a current reading.
    if (what == "UPSDESC" || what == "NUMLOGINS") {
        if (w.size() != 3)
            return error("INVALID-ARGUMENT");
        if (!isUps(context, ups))
            return error("UNKNOWN-UPS");
        if (what == "UPSDESC")
            return ok("UPSDESC " + ups + ' ' + quoteNutValue(nutUpsDescription(context.unit)) + '\n');
        return ok("NUMLOGINS " + ups + ' ' + QByteArray::number(context.loginClients.size()) + '\n');
    }
    if (what == "VAR" || what == "TYPE" || what == "DESC") {
        if (w.size() != 4)
            return error("INVALID-ARGUMENT");
        if (!isUps(context, ups))
            return error("UNKNOWN-UPS");
        const QByteArray &name = w[3];
        // Comes before the staleness test because descriptions are fixed text; VAR and TYPE need
        // the unit's values.
        if (what == "DESC") {
            const char *text = describe(name);
            if (text == nullptr)
                return error("VAR-NOT-SUPPORTED");
            return ok("DESC " + ups + ' ' + name + ' ' + quoteNutValue(text) + '\n');
        }
        if (const auto stale = unitUnavailable(context))
            return ok(*stale);
        // The list holds only variables that have a value now, so VAR-NOT-SUPPORTED below covers
        // an unknown name as well as a known one not read yet or, for a number, grown too old.
        for (const NutVariable &v : nutVariables(context.unit, context.forcedShutdown, context.now)) {
            if (v.name != name)
                continue;
            if (what == "VAR")
                return ok("VAR " + ups + ' ' + name + ' ' + quoteNutValue(v.value) + '\n');
            // The figure after STRING is a length of at least 64: a value of 2 bytes gives
            // STRING:64, one of 80 bytes gives STRING:80.
            return ok("TYPE " + ups + ' ' + name + ' ' +
                      (v.number ? QByteArray("NUMBER")
                                : "STRING:" + QByteArray::number(std::max<qsizetype>(64, v.value.size()))) +
                      '\n');
        }
        return error("VAR-NOT-SUPPORTED");
    }
    // nutAnswer offers each line to nutServiceAnswer first, so this is reached only for a CMDDESC
    // it left unanswered.
    if (what == "CMDDESC")
        return error(w.size() == 4 && isUps(context, ups) ? "CMD-NOT-SUPPORTED" : "INVALID-ARGUMENT");
    return error("INVALID-ARGUMENT");
}

NutReply answerList(const QList<QByteArray> &w, const NutContext &context)
{
    if (w.size() < 2)
        return error("INVALID-ARGUMENT");
    const QByteArray what = w[1].toUpper();
    // The server has a single UPS, so the list has one entry, given whether or not the unit can be
    // reached.
    if (what == "UPS") {
        if (w.size() != 2)
            return error("INVALID-ARGUMENT");
        const QByteArray name = context.settings.upsName.toUtf8();
        return ok("BEGIN LIST UPS\nUPS " + name + ' ' + quoteNutValue(nutUpsDescription(context.unit)) +
                  "\nEND LIST UPS\n");
    }
    if (what == "VAR" || what == "RW" || what == "CMD" || what == "CLIENT") {
        if (w.size() != 3)
            return error("INVALID-ARGUMENT");
        const QByteArray &ups = w[2];
        if (!isUps(context, ups))
            return error("UNKNOWN-UPS");
        // The list of clients comes from the connections and not from the unit, so it stays
        // available while the readings are stale.
        if (what != "CLIENT") {
            if (const auto stale = unitUnavailable(context))
                return ok(*stale);
        }
        // `what` is already upper-cased, so "list var" is answered with LIST VAR, while the UPS
        // name is echoed as the client wrote it. RW adds no lines and yields an empty list, since
        // no variable can be written; CMD gets here only when nutServiceAnswer left it unanswered.
        QByteArray text = "BEGIN LIST " + what + ' ' + ups + '\n';
        if (what == "VAR") {
            for (const NutVariable &v : nutVariables(context.unit, context.forcedShutdown, context.now))
                text += "VAR " + ups + ' ' + v.name + ' ' + quoteNutValue(v.value) + '\n';
        } else if (what == "CLIENT") {
            for (const QByteArray &address : context.loginClients)
                text += "CLIENT " + ups + ' ' + address + '\n';
        }
        text += "END LIST " + what + ' ' + ups + '\n';
        return ok(text);
    }
    if (what == "ENUM" || what == "RANGE") {
        // No variable can be written, so none has a list of values or a range.
        if (w.size() != 4)
            return error("INVALID-ARGUMENT");
        if (!isUps(context, w[2]))
            return error("UNKNOWN-UPS");
        return error("VAR-NOT-SUPPORTED");
    }
    return error("INVALID-ARGUMENT");
}

} // namespace

std::optional<QList<QByteArray>> splitNutLine(QByteArrayView line)
{
    QList<QByteArray> words;
    QByteArray word;
    // Kept apart from word.isEmpty(), because a word can have begun and still hold no characters.
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            // A backslash at the very end has nothing to escape, so the whole line is refused.
            if (i + 1 >= line.size())
                return std::nullopt;
            // The increment steps over the escaped byte, so it is not examined again: an escaped
            // quote does not open or close quoting, and an escaped blank does not end the word.
            word += line[++i];
            inWord = true;
        } else if (c == '"') {
            // A closing quote ends the quoting but not the word: ab"c d"e is the single word "abc
            // de". Only an unquoted blank or the end of the line finishes a word.
            if (quoted) {
                quoted = false;
            } else {
                quoted = true;
                inWord = true; // "" is an empty word
            }
        } else if ((c == ' ' || c == '\t') && !quoted) {
            // A run of blanks, or blanks at the start of the line, produce no empty words.
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted)
        return std::nullopt;
    // The last word has no blank after it to push it, so it is added here. A line of blanks alone
    // gives an empty list, which differs from the refusal above.
    if (inWord)
        words.push_back(word);
    return words;
}

QByteArray quoteNutValue(QByteArrayView value)
{
    QByteArray out;
    // Room for the value and its two quotes; escapes may still make it grow.
    out.reserve(value.size() + 2);
    out += '"';
    for (const char c : value) {
        // A value a"b leaves as "a\"b", which splitNutLine would read back as a"b.
        if (c == '"' || c == '\\') {
            out += '\\';
            // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be
            // negative there and would be blanked as control characters.
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += ' ';
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

bool sameSecret(QByteArrayView a, QByteArrayView b)
{
    // Every byte of the longer one is visited whatever the contents.
    const qsizetype n = std::max(a.size(), b.size());
    // The lengths are part of the comparison because the shorter string is padded with zeros
    // below: without this start value "ab" and "ab" plus a NUL would count as equal.
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        // Differences are gathered with OR and judged after the loop. Returning at the first one
        // would make the time show how many leading bytes were right.
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

QByteArray nutUpsDescription(const UnitSnapshot &unit)
{
    const QString model = unit.model.trimmed().isEmpty() ? QStringLiteral("UPS") : unit.model.trimmed();
    const QString port = unit.portName.isEmpty() ? QStringLiteral("no port yet") : unit.portName;
    return (QStringLiteral("Kestrel: ") + model + QStringLiteral(" on ") + port).toUtf8();
}

std::optional<QByteArray> nutUnitUnavailable(const UnitSnapshot &unit, const QDateTime &now)
{
    switch (unit.link) {
    case LinkPhase::Connected: {
        // An open link is not enough: a unit that has stopped answering, or whose status is too
        // old, is reported just like a lost one.
        const UnitFreshness fresh = unitFreshness(unit, now);
        if (!fresh.answering || !fresh.statusCurrent)
            return QByteArray("ERR DATA-STALE\n");
        return std::nullopt;
    }
    case LinkPhase::Lost:
        return QByteArray("ERR DATA-STALE\n");
    case LinkPhase::Searching:
        return QByteArray("ERR DRIVER-NOT-CONNECTED\n");
    }
    // Reached only when the link holds none of the phases handled above.
    return std::nullopt;
}

// Passes an invalid time, which switches the age test off: numbers are listed however old they
// are.
std::vector<NutVariable> nutVariables(const UnitSnapshot &unit, bool forcedShutdown)
{
    return nutVariables(unit, forcedShutdown, QDateTime());
}

// The order of the calls below is the order clients see in LIST VAR. A name is added at most once,
// which lets GET stop at its first match. Measured values go through `number` and drop out with
// age, while names, dates and settings use replyText or settingNumber and stay.
std::vector<NutVariable> nutVariables(const UnitSnapshot &unit, bool forcedShutdown, const QDateTime &now)
{
    const auto number = [&unit, &now](char command) { return plainNumber(unit, command, now); };
    std::vector<NutVariable> out;
    addNumber(out, "battery.charge", number('f'));
    addNumber(out, "battery.charge.restart", settingNumber(unit, 'e'));
    addText(out, "battery.alarm.threshold", replyText(unit, 'k'));
    addText(out, "battery.date", replyText(unit, 'x'));
    // The battery passport's figures, computed by its keeper and handed over in the snapshot.
    if (unit.battery) {
        // A missing date becomes an empty value, which addText then leaves out.
        addText(out, "battery.date.maintenance",
                nutBatteryMaintenanceDate(*unit.battery).value_or(QByteArray()));
        addNumber(out, "battery.health", nutBatteryHealth(*unit.battery));
    }
    // The unit gives minutes and NUT wants seconds: 12.5 minutes are served as 750. The finite
    // test has to come before llround, whose result is unspecified for infinity or not-a-number.
    if (const std::optional<double> minutes =
            readingCurrent(unit, 'j', now) ? unit.runtimeMinutes() : std::nullopt;
        minutes && std::isfinite(*minutes))
        addNumber(out, "battery.runtime",
                  QByteArray::number(static_cast<qint64>(std::llround(*minutes * 60.0))));
    // Scaled from minutes to seconds like the runtime above, so the two can be compared: "05" is
    // served as 300.
    addNumber(out, "battery.runtime.low", settingNumber(unit, 'q', 60));
    if (unit.battery)
        addText(out, "battery.status", nutBatteryStatus(*unit.battery));
    addNumber(out, "battery.voltage", number('B'));
    addNumber(out, "battery.voltage.nominal", settingNumber(unit, 'g'));
    // The model as the unit names itself (code 1), without the window's generation suffix;
    // the window's name while the unit has not been asked.
    QByteArray model = replyText(unit, '\x01');
    if (model.isEmpty())
        model = unit.model.trimmed().toUtf8();
    // Serial, manufacturer and model are each worked out once and served under both their device
    // and ups names, so the pairs cannot disagree.
    const QByteArray serial = replyText(unit, 'n');
    const QByteArray manufacturer = unit.manufacturer.trimmed().toUtf8();
    addText(out, "device.mfr", manufacturer);
    addText(out, "device.model", model);
    addText(out, "device.serial", serial);
    // Fixed values, present even when the unit has given no reading at all.
    out.push_back(NutVariable{"device.type", "ups", false});
    out.push_back(NutVariable{"driver.name", "kestrel", false});
    addNumber(out, "input.frequency", number('F'));
    addText(out, "input.sensitivity", replyText(unit, 's'));
    addNumber(out, "input.transfer.high", number('u'));
    addNumber(out, "input.transfer.low", number('l'));
    addText(out, "input.transfer.reason", nutTransferReason(replyText(unit, 'G')));
    addNumber(out, "input.voltage", number('L'));
    addNumber(out, "output.voltage", number('O'));
    // The firmware's own reply ("b"); the model code ("V") until it has been read.
    QByteArray firmware = replyText(unit, 'b');
    // The snapshot's own firmware field stands between the two replies: it is used before the
    // model code is tried.
    if (firmware.isEmpty())
        firmware = unit.firmware.trimmed().toUtf8();
    if (firmware.isEmpty())
        firmware = replyText(unit, 'V');
    addText(out, "ups.alarm", nutAlarm(unit));
    addNumber(out, "ups.delay.shutdown", settingNumber(unit, 'p'));
    addNumber(out, "ups.delay.start", settingNumber(unit, 'r'));
    addText(out, "ups.firmware", firmware);
    addText(out, "ups.id", replyText(unit, 'c'));
    addNumber(out, "ups.load", number('P'));
    addText(out, "ups.mfr", manufacturer);
    addText(out, "ups.mfr.date", replyText(unit, 'm'));
    addText(out, "ups.model", model);
    addNumber(out, "ups.test.interval", nutTestInterval(replyText(unit, 'E')));
    addText(out, "ups.serial", serial);
    // Absent only when unitStatusWords gives nothing. This is the one variable that forcedShutdown
    // has a part in.
    if (const std::optional<QByteArray> status = unitStatusWords(unit, forcedShutdown))
        out.push_back(NutVariable{"ups.status", *status, false});
    addNumber(out, "ups.temperature", number('C'));
    // The last test's result as read when it ended (the unit's code, in words), else what the
    // unit said when last asked.
    const QByteArray testResult = unit.selfTestResult.trimmed().toUtf8();
    const QByteArray testWords = nutTestResult(testResult);
    // With no stored result, the reply to X is put into words. A stored result is served in words
    // when nutTestResult knows it and otherwise as it stands, so an unfamiliar code still reaches
    // the client.
    addText(out, "ups.test.result",
            testResult.isEmpty()  ? nutTestResult(replyText(unit, 'X'))
            : testWords.isEmpty() ? testResult
                                  : testWords);
    return out;
}

const ServerUser *nutAuthenticated(const NutSession &session, const NutContext &context)
{
    return authenticated(session, context);
}

NutReply nutAnswer(QByteArrayView line, NutSession &session, const NutContext &context)
{
    const std::optional<QList<QByteArray>> split = splitNutLine(line);
    // A line that cannot be split gets INVALID-ARGUMENT before any command is looked at, so the
    // session stays as it was.
    if (!split)
        return error("INVALID-ARGUMENT");
    const QList<QByteArray> &w = *split;
    // Covers a blank line, and guarantees that w[0] exists from here on.
    if (w.isEmpty())
        return error("UNKNOWN-COMMAND");
    // The unit's commands and settings, and their tracking.
    if (std::optional<NutReply> r = nutServiceAnswer(w, session, context))
        return *r;
    // Only the keyword is upper-cased. User names and passwords keep their case, so "login" works
    // but a password in the wrong case does not.
    const QByteArray command = w[0].toUpper();

    // The word count is part of the condition here and for NETVER, HELP and LOGOUT, so with
    // surplus words they fall through to UNKNOWN-COMMAND at the end.
    if (command == "VER" && w.size() == 1)
        return ok("Kestrel " + (context.version.isEmpty() ? QByteArray("NUT server") : context.version) +
                  " (NUT network protocol " + kNetVersion + ")\n");
    if ((command == "NETVER" || command == "PROTVER") && w.size() == 1)
        return ok(QByteArray(kNetVersion) + '\n');
    if (command == "HELP" && w.size() == 1)
        return ok("Commands: HELP VER GET LIST SET INSTCMD LOGIN LOGOUT USERNAME PASSWORD STARTTLS\n");
    if (command == "GET")
        return answerGet(w, session, context);
    if (command == "LIST")
        return answerList(w, context);
    // Reached only for the forms nutServiceAnswer did not take.
    if (command == "SET" || command == "INSTCMD")
        return error("CMD-NOT-SUPPORTED");
    if (command == "STARTTLS")
        return error("FEATURE-NOT-CONFIGURED");
    if (command == "USERNAME")
        return setOnce(session.username, w, "ALREADY-SET-USERNAME");
    if (command == "PASSWORD")
        return setOnce(session.password, w, "ALREADY-SET-PASSWORD");
    // The password is compared last. A wrong word count, a repeated LOGIN, missing credentials or
    // an unknown UPS name is answered earlier and is not reported as a failed login.
    if (command == "LOGIN") {
        if (w.size() != 2)
            return error("INVALID-ARGUMENT");
        if (session.loggedIn)
            return error("ALREADY-LOGGED-IN");
        if (!session.username)
            return error("USERNAME-REQUIRED");
        if (!session.password)
            return error("PASSWORD-REQUIRED");
        if (!isUps(context, w[1]))
            return error("UNKNOWN-UPS");
        // The session keeps the rejected name and password, and setOnce refuses new ones, so
        // trying another pair takes a new connection.
        if (authenticated(session, context) == nullptr)
            return denied(true);
        session.loggedIn = true;
        return ok("OK\n");
    }
    // The goodbye still has to reach the client, so the connection is only marked for closing once
    // the reply is sent.
    if (command == "LOGOUT" && w.size() == 1) {
        NutReply r = ok("OK Goodbye\n");
        r.close = true;
        return r;
    }
    // Two spellings of one request, differing only in the text of the grant. An earlier LOGIN is
    // not required.
    if (command == "PRIMARY" || command == "MASTER") {
        if (w.size() != 2)
            return error("INVALID-ARGUMENT");
        if (!isUps(context, w[1]))
            return error("UNKNOWN-UPS");
        if (!session.username)
            return error("USERNAME-REQUIRED");
        if (!session.password)
            return error("PASSWORD-REQUIRED");
        const ServerUser *user = authenticated(session, context);
        // Known credentials without the primary right are refused with failedLogin false; only a
        // missing match counts as a failed login.
        if (user == nullptr || !user->primary)
            return denied(user == nullptr);
        session.primary = true;
        return ok(command == "MASTER" ? "OK MASTER-GRANTED\n" : "OK PRIMARY-GRANTED\n");
    }
    if (command == "FSD") {
        if (w.size() != 2)
            return error("INVALID-ARGUMENT");
        if (!isUps(context, w[1]))
            return error("UNKNOWN-UPS");
        if (!session.username)
            return error("USERNAME-REQUIRED");
        if (!session.password)
            return error("PASSWORD-REQUIRED");
        const ServerUser *user = authenticated(session, context);
        // The right is taken from the user's entry in the settings, not from a PRIMARY granted
        // earlier on this connection.
        if (user == nullptr || !user->mayForceShutdown())
            return denied(user == nullptr);
        // Nothing is shut down here. The flag asks the caller to act, and later requests see the
        // outcome through context.forcedShutdown.
        NutReply r = ok("OK FSD-SET\n");
        r.forcedShutdown = true;
        return r;
    }
    return error("UNKNOWN-COMMAND");
}

} // namespace kestrel
