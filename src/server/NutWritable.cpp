/*
 * Answers the NUT lines about writable variables, working from a fixed table that ties each name
 * to the unit's command character. nutWritableAnswer chooses the handler from the first two words
 * and returns nothing for lines that belong elsewhere. Choices are listed in served form, and
 * setVariable searches the same pairs backwards to find the unit's own spelling. The unit is not
 * contacted here: an accepted SET VAR leaves as a request inside the reply, for the caller to
 * carry out.
 */
#include "server/NutWritable.h"

#include "common/Cp1251.h"
#include "protocol/EepromChoices.h"
#include "server/NutReplyParts.h"
#include "server/NutUnitTexts.h"
#include "unit/UnitState.h"

#include <QUuid>

namespace kestrel {
namespace {

using nutreply::error;
using nutreply::isUps;
using nutreply::refusal;
NutReply reply(const QByteArray &line)
{
    return nutreply::text(line);
}

// Builds the variable list anew on each call, so a value shown here is the one nutVariables gives
// for the same context. Nothing means that the unit does not serve the variable at present.
std::optional<QByteArray> servedValue(const NutContext &context, QByteArrayView name)
{
    for (const NutVariable &v : nutVariables(context.unit, context.forcedShutdown, context.now)) {
        if (v.name == name)
            return v.value;
    }
    return std::nullopt;
}

NutReply listWritable(const QList<QByteArray> &w, const NutContext &context)
{
    if (w.size() != 3)
        return error("INVALID-ARGUMENT");
    const QByteArray &ups = w[2];
    if (!isUps(context, ups))
        return error("UNKNOWN-UPS");
    if (const std::optional<QByteArray> stale = nutUnitUnavailable(context.unit, context.now))
        return reply(*stale);
    QByteArray text = "BEGIN LIST RW " + ups + '\n';
    // A table entry the unit does not serve is skipped, so the list may be shorter than the table.
    for (const NutWritable &v : nutWritables()) {
        if (const std::optional<QByteArray> value = servedValue(context, v.name))
            text += "RW " + ups + ' ' + v.name + ' ' + quoteNutValue(*value) + '\n';
    }
    text += "END LIST RW " + ups + '\n';
    return reply(text);
}

NutReply listEnum(const QList<QByteArray> &w, const NutWritable &v, const NutContext &context)
{
    const QByteArray head = "LIST ENUM " + w[2] + ' ' + w[3];
    QByteArray text = "BEGIN " + head + '\n';
    // Until the unit's list has been read there are no pairs, and the client gets the BEGIN and
    // END lines alone.
    for (const auto &[unitValue, served] : nutSettingChoices(context.unit, v.unitCommand)) {
        (void)unitValue;
        text += "ENUM " + w[2] + ' ' + w[3] + ' ' + quoteNutValue(served) + '\n';
    }
    text += "END " + head + '\n';
    return reply(text);
}

// The order of the checks matters: login and right come before the variable's name and value, so a
// client without the right gets the same refusal whether or not the variable exists.
NutReply setVariable(const QList<QByteArray> &w, const NutSession &session, const NutContext &context)
{
    if (w.size() != 5)
        return error("INVALID-ARGUMENT");
    const QByteArray &ups = w[2];
    const QByteArray &name = w[3];
    const QByteArray &value = w[4];
    if (!isUps(context, ups))
        return error("UNKNOWN-UPS");
    // Quoted in each refusal below; it holds the name and value asked for, not the password.
    const QString asked =
        QStringLiteral("SET VAR %1 %2").arg(QString::fromUtf8(name), QString::fromUtf8(value));
    // Only a user who gave a name and its password, and holds the right, gets further.
    if (!session.username)
        return refusal("USERNAME-REQUIRED", asked + QStringLiteral(": без входа"));
    if (!session.password)
        return refusal("PASSWORD-REQUIRED", asked + QStringLiteral(": без пароля"));
    const ServerUser *user = nutAuthenticated(session, context);
    // Only this refusal passes true, which sets a wrong name or password apart from a missing
    // right.
    if (user == nullptr)
        return refusal("ACCESS-DENIED", asked + QStringLiteral(": неверное имя или пароль"), true);
    if (!user->maySet)
        return refusal("ACCESS-DENIED", asked + QStringLiteral(": нет права"));
    const NutWritable *v = findNutWritable(name);
    // A variable that is served but not in the table is read-only; one that is not served at all
    // is unsupported.
    if (v == nullptr)
        return error(servedValue(context, name) ? "READONLY" : "VAR-NOT-SUPPORTED");
    QByteArray unitValue;
    if (v->textLength > 0) {
        // The unit keeps the printable characters it can store, padded to its length.
        if (value.size() > v->textLength)
            return error("TOO-LONG");
        for (const char c : value) {
            // The casts make bytes from 0x80 up count as 128 to 255, so they fail the upper bound
            // and multi-byte UTF-8 is refused.
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                return error("INVALID-VALUE");
        }
        unitValue = value;
    } else {
        // Only a value from the unit's own list: nothing goes out for any other.
        for (const auto &[own, served] : nutSettingChoices(context.unit, v->unitCommand)) {
            // Translates back to the unit's spelling: for battery.runtime.low, "120" finds the
            // unit's "02". There is no early exit, so of two equal served forms the last wins.
            if (served == value)
                unitValue = own;
        }
        // Blank unit values have no served form and never enter the pairs, so empty here means
        // that nothing matched, or that the list has not been read.
        if (unitValue.isEmpty())
            return error("INVALID-VALUE");
    }
    if (const std::optional<QByteArray> stale = nutUnitUnavailable(context.unit, context.now))
        return reply(*stale);
    // With nobody to pass the request to, the client is told at once that the change failed.
    if (context.remote == nullptr)
        return reply(kNutSetFailed);
    // The same id goes into the tracking reply and the request, so the two can be matched later.
    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    NutReply r = reply(session.tracking ? "OK TRACKING " + id + '\n' : QByteArray("OK\n"));
    RemoteRequest request{user->name, {}, name, value, true, id};
    request.unitCommand = v->unitCommand;
    // The request carries both forms: the value as the client wrote it and the one the unit
    // understands.
    request.unitValue = unitValue;
    r.remote = std::move(request);
    return r;
}

} // namespace

const QList<NutWritable> &nutWritables()
{
    // Built once, on first use, and constant afterwards, so pointers into it stay valid while the
    // program runs. A length of 0 marks a choice, and setVariable and GET TYPE branch on that.
    static const QList<NutWritable> kWritables = {
        {"battery.alarm.threshold", 'k', 0},
        {"battery.charge.restart", 'e', 0},
        {"battery.date", 'x', 8},
        {"battery.runtime.low", 'q', 0},
        {"input.sensitivity", 's', 0},
        {"input.transfer.high", 'u', 0},
        {"input.transfer.low", 'l', 0},
        {"ups.delay.shutdown", 'p', 0},
        {"ups.delay.start", 'r', 0},
        {"ups.id", 'c', 8},
        {"ups.test.interval", 'E', 0},
    };
    return kWritables;
}

const NutWritable *findNutWritable(QByteArrayView name)
{
    for (const NutWritable &v : nutWritables()) {
        if (name == QByteArrayView(v.name))
            return &v;
    }
    return nullptr;
}

// Numbers lose their leading zeros ("020" becomes "20"), and 'q' also goes from minutes to seconds
// ("02" becomes "120"). The values of 's' and 'k' stay text, so letters survive.
std::optional<QByteArray> nutServedSetting(char unitCommand, const QByteArray &unitValue)
{
    const QByteArray text = unitValue.trimmed();
    if (unitCommand == 'E')
        return nutTestInterval(text);
    if (unitCommand == 's' || unitCommand == 'k')
        return text.isEmpty() ? std::nullopt : std::optional<QByteArray>(text);
    bool number = false;
    const int value = text.toInt(&number);
    if (!number)
        return std::nullopt;
    return QByteArray::number(unitCommand == 'q' ? value * 60 : value);
}

QList<std::pair<QByteArray, QByteArray>> nutSettingChoices(const UnitSnapshot &unit, char unitCommand)
{
    QList<std::pair<QByteArray, QByteArray>> out;
    const UnitReading *list = unit.reply(kEepromChoicesQuery);
    if (list == nullptr || !list->value)
        return out;
    // The groups for the unit's locale: the last character of its firmware reply.
    const UnitReading *firmware = unit.reply('b');
    const QString b = firmware == nullptr ? QString() : firmware->raw.trimmed();
    // '4' stands in when the firmware reply is absent or blank.
    const char locale = b.isEmpty() ? '4' : b.back().toLatin1();
    const auto choices = parseEepromChoices(toCp1251(list->raw), locale);
    const auto found = choices.find(unitCommand);
    if (found == choices.end())
        return out;
    for (const QByteArray &own : found->second) {
        // A value with no served form, such as "ON" for 'E', is dropped here, so clients neither
        // see it nor can set it.
        if (const std::optional<QByteArray> served = nutServedSetting(unitCommand, own))
            out.push_back({own, *served});
    }
    return out;
}

std::optional<NutReply> nutWritableAnswer(const QList<QByteArray> &w, const NutSession &session,
                                          const NutContext &context)
{
    // The caller must pass at least one word: w[0] is read unchecked.
    const QByteArray command = w[0].toUpper();
    const QByteArray what = w.size() > 1 ? w[1].toUpper() : QByteArray();
    if (command == "LIST" && what == "RW")
        return listWritable(w, context);
    if (command == "SET" && what == "VAR")
        return setVariable(w, session, context);
    const bool aboutOne =
        (command == "GET" && what == "TYPE") || (command == "LIST" && (what == "ENUM" || what == "RANGE"));
    // A wrong word count or UPS name is left to the caller here, whereas LIST RW and SET VAR
    // answer those errors themselves.
    if (!aboutOne || w.size() != 4 || !isUps(context, w[2]))
        return std::nullopt;
    const NutWritable *v = findNutWritable(w[3]);
    if (v == nullptr)
        return std::nullopt;
    // The range list is empty for each writable variable, so nothing is needed from the unit.
    if (what == "RANGE")
        return reply("BEGIN LIST RANGE " + w[2] + ' ' + w[3] + "\nEND LIST RANGE " + w[2] + ' ' + w[3] +
                     '\n');
    if (what == "ENUM")
        return listEnum(w, *v, context);
    // Only GET TYPE gets this far.
    if (const std::optional<QByteArray> stale = nutUnitUnavailable(context.unit, context.now))
        return reply(*stale);
    if (!servedValue(context, v->name))
        return error("VAR-NOT-SUPPORTED");
    // ups.id gives "STRING:8", input.sensitivity gives "ENUM".
    const QByteArray type =
        v->textLength > 0 ? "STRING:" + QByteArray::number(v->textLength) : QByteArray("ENUM");
    return reply("TYPE " + w[2] + ' ' + w[3] + " RW " + type + '\n');
}

} // namespace kestrel
