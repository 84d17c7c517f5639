/*
 * Answers the NUT requests about instant commands and their tracking. nutServiceAnswer() picks a
 * handler by the first two words, and what no handler here takes goes on to nutWritableAnswer().
 * Handlers return a finished reply; none of them runs a command on the unit. INSTCMD attaches a
 * request with an id to its reply, and the same id, given to GET TRACKING, asks for the outcome.
 * SET TRACKING changes the session's switch that decides whether the client is told that id.
 */
#include "server/NutCommands.h"

#include "server/NutReplyParts.h"
#include "server/NutWritable.h"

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

// Null both for an unknown name and for a command the settings withhold, so a client can't tell
// the two apart. The name must match exactly, case included.
const UnitCommand *findCommand(const NutContext &context, QByteArrayView name)
{
    for (const UnitCommand *c : nutCommands(context.settings)) {
        if (name == QByteArrayView(c->nutName))
            return c;
    }
    return nullptr;
}

NutReply listCommands(const QList<QByteArray> &w, const NutContext &context)
{
    if (w.size() != 3)
        return error("INVALID-ARGUMENT");
    const QByteArray &ups = w[2];
    if (!isUps(context, ups))
        return error("UNKNOWN-UPS");
    QByteArray text = "BEGIN LIST CMD " + ups + '\n';
    for (const UnitCommand *c : nutCommands(context.settings))
        text += "CMD " + ups + ' ' + c->nutName + '\n';
    text += "END LIST CMD " + ups + '\n';
    return reply(text);
}

NutReply describeCommand(const QList<QByteArray> &w, const NutContext &context)
{
    if (w.size() != 4)
        return error("INVALID-ARGUMENT");
    if (!isUps(context, w[2]))
        return error("UNKNOWN-UPS");
    const UnitCommand *c = findCommand(context, w[3]);
    if (!c)
        return error("CMD-NOT-SUPPORTED");
    return reply("CMDDESC " + w[2] + ' ' + w[3] + ' ' + quoteNutValue(c->description) + '\n');
}

NutReply trackingState(const QList<QByteArray> &w, const NutSession &session, const NutContext &context)
{
    // Without an id the question is about the session's own switch; with one, about the command
    // that got this id.
    if (w.size() == 2)
        return reply(session.tracking ? "ON\n" : "OFF\n");
    if (w.size() != 3)
        return error("INVALID-ARGUMENT");
    const std::optional<RemoteState> state =
        context.remote == nullptr ? std::nullopt : context.remote->state(w[2]);
    // An id nobody knows and a server with no `remote` get the same answer.
    if (!state)
        return error("UNKNOWN");
    switch (*state) {
    case RemoteState::Pending:
        return reply("PENDING\n");
    case RemoteState::Succeeded:
        return reply("SUCCESS\n");
    case RemoteState::Failed:
        // Leaves the switch for the INSTCMD-FAILED reply at the end.
        break;
    case RemoteState::SetFailed:
        return error("SET-FAILED");
    }
    return error("INSTCMD-FAILED");
}

NutReply setTracking(const QList<QByteArray> &w, NutSession &session)
{
    if (w.size() != 3)
        return error("INVALID-ARGUMENT");
    if (!session.username)
        return error("USERNAME-REQUIRED"); // as upsd: any SET needs a name first
    const QByteArray value = w[2].toUpper();
    if (value != "ON" && value != "OFF")
        return error("INVALID-ARGUMENT");
    // Counts for later INSTCMD replies only; commands already accepted keep the reply they got.
    session.tracking = value == "ON";
    return reply("OK\n");
}

// The checks run from the form of the request to the user, then the command, then the unit, and
// the first that fails gives the answer. The right comes before the lookup, so a user who lacks it
// gets ACCESS-DENIED whether or not the command exists.
NutReply instantCommand(const QList<QByteArray> &w, const NutSession &session, const NutContext &context)
{
    // A fourth word passes here and is refused only after the user and the command have been
    // checked, so their errors come first.
    if (w.size() != 3 && w.size() != 4)
        return error("INVALID-ARGUMENT");
    const QByteArray &ups = w[1];
    const QByteArray &name = w[2];
    if (!isUps(context, ups))
        return error("UNKNOWN-UPS");
    const QString asked = QStringLiteral("INSTCMD %1").arg(QString::fromUtf8(name));
    // Only a user who gave a name and its password, and holds the right, gets further.
    if (!session.username)
        return refusal("USERNAME-REQUIRED", asked + QStringLiteral(": без входа"));
    if (!session.password)
        return refusal("PASSWORD-REQUIRED", asked + QStringLiteral(": без пароля"));
    const ServerUser *user = nutAuthenticated(session, context);
    if (user == nullptr)
        return refusal("ACCESS-DENIED", asked + QStringLiteral(": неверное имя или пароль"), true);
    if (!user->mayRun(QString::fromUtf8(name)))
        return refusal("ACCESS-DENIED", asked + QStringLiteral(": нет права"));
    const UnitCommand *command = findCommand(context, name);
    if (!command)
        return error("CMD-NOT-SUPPORTED");
    if (w.size() == 4)
        return error("INVALID-ARGUMENT"); // none of the unit's commands takes a value
    // `stale` already holds the whole reply line.
    if (const std::optional<QByteArray> stale = nutUnitUnavailable(context.unit, context.now))
        return reply(*stale);
    if (context.remote == nullptr)
        return reply(kNutInstcmdFailed);
    // The id is made and put in the request even when tracking is off; the switch only decides
    // whether the client sees it.
    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // OK means accepted, not done: the work is still ahead, in r.remote.
    NutReply r = reply(session.tracking ? "OK TRACKING " + id + '\n' : QByteArray("OK\n"));
    r.remote = RemoteRequest{user->name, {}, name, {}, false, id};
    return r;
}

} // namespace

std::vector<const UnitCommand *> nutCommands(const ServerSettings &settings)
{
    std::vector<const UnitCommand *> list;
    for (const UnitCommand &c : unitCommands()) {
        // Commands that turn the load off need the powerCommands setting. Listing, description and
        // INSTCMD all go through this list, so a withheld command can't be run by name either.
        if (!c.turnsOff || settings.powerCommands)
            list.push_back(&c);
    }
    return list;
}

std::optional<NutReply> nutServiceAnswer(const QList<QByteArray> &w, NutSession &session,
                                         const NutContext &context)
{
    // Needs at least one word in `w`. Only these copies are upper-cased; the handlers see names
    // and ids as the client typed them.
    const QByteArray command = w[0].toUpper();
    const QByteArray what = w.size() > 1 ? w[1].toUpper() : QByteArray();
    if (command == "LIST" && what == "CMD")
        return listCommands(w, context);
    if (command == "GET" && what == "CMDDESC")
        return describeCommand(w, context);
    if (command == "GET" && what == "TRACKING")
        return trackingState(w, session, context);
    if (command == "SET" && what == "TRACKING")
        return setTracking(w, session);
    // Chosen by its first word alone, as its second is the name of the UPS.
    if (command == "INSTCMD")
        return instantCommand(w, session, context);
    return nutWritableAnswer(w, session, context);
}

} // namespace kestrel
