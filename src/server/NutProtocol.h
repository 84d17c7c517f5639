#pragma once

#include "commands/RemoteService.h"
#include "server/ServerSettings.h"
#include "unit/UnitState.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <optional>
#include <vector>

namespace kestrel {

// The NUT network protocol as text in, text out: no sockets, no clock, no threads.
// A request is one line of words separated by blanks; a word may be written in double quotes
// (to hold blanks), and a backslash takes the next character literally, inside quotes or out.

// The longest request line, without its line end; a longer one is refused and its client closed.
inline constexpr qsizetype kNutMaxLine = 512;

// The words of one request line (its CR LF or LF already removed); nothing when a quote is
// left open or the line ends in a lone backslash.
std::optional<QList<QByteArray>> splitNutLine(QByteArrayView line);

// A value as a quoted word of a reply: backslash and double quote escaped, control characters
// (a NUL, a line end) turned into blanks so a reply stays one line.
QByteArray quoteNutValue(QByteArrayView value);

// One client's state between its lines.
struct NutSession
{
    std::optional<QByteArray> username;
    std::optional<QByteArray> password;
    bool loggedIn = false; // LOGIN succeeded (counted by GET NUMLOGINS)
    // The password was found right by a line that waited for the pace (LOGIN, PRIMARY, FSD,
    // INSTCMD, SET VAR). Until then nothing the client can see depends on it.
    bool passwordChecked = false;
    bool primary = false;  // PRIMARY (MASTER) granted
    bool tracking = false; // SET TRACKING ON: INSTCMD and SET VAR answer with an id
};

// What a reply needs beyond the client's own state.
struct NutContext
{
    const UnitSnapshot &unit;
    const ServerSettings &settings;
    bool forcedShutdown = false;    // FSD was set through this server (or is in the unit model)
    QList<QByteArray> loginClients; // addresses of the clients logged in to the UPS
    QByteArray version;             // the program's version for VER
    // The time on the clock the unit model's times come from. Then the unit's variables are
    // ERR DATA-STALE once its status is older than 15 s (upsd's rule), and a number older than
    // that is left out. Invalid: no age is judged.
    QDateTime now{};
    // The outcomes of the service actions asked for over the network; null: none can be asked.
    const RemoteService *remote = nullptr;
};

struct NutReply
{
    QByteArray text;             // the reply lines, each ended by LF
    bool close = false;          // close the connection once the reply is sent
    bool denied = false;         // a refused password: hold the reply back for a short while
    bool failedLogin = false;    // the user name or the password was wrong
    bool forcedShutdown = false; // this request set FSD
    // A service action to hand to the unit's owner; the reply is its answer, known later.
    std::optional<RemoteRequest> remote{};
    QString refused{}; // a refused right, for the log (never a password)
};

// One NUT variable: its standard name and value.
struct NutVariable
{
    QByteArray name;
    QByteArray value;
    bool number = true; // NUMBER, or a STRING for GET TYPE
};

// The variables of the unit, in the order LIST VAR gives them; each only once it has been read
// with a value, and (at `now`) a number only while it is no older than 15 s.
std::vector<NutVariable> nutVariables(const UnitSnapshot &unit, bool forcedShutdown);
std::vector<NutVariable> nutVariables(const UnitSnapshot &unit, bool forcedShutdown, const QDateTime &now);

// Why the unit's variables cannot be served: ERR DATA-STALE while the link is lost, the unit
// is silent or its status is not current; ERR DRIVER-NOT-CONNECTED during the port search.
// Nothing when they can.
std::optional<QByteArray> nutUnitUnavailable(const UnitSnapshot &unit, const QDateTime &now);

// "Kestrel: <model> on COMn".
QByteArray nutUpsDescription(const UnitSnapshot &unit);

// The answer to one request line. Changes `session` (USERNAME, PASSWORD, LOGIN, PRIMARY).
NutReply nutAnswer(QByteArrayView line, NutSession &session, const NutContext &context);

// The user named by USERNAME when PASSWORD matched; nothing otherwise.
const ServerUser *nutAuthenticated(const NutSession &session, const NutContext &context);

// Two byte strings compared in time that depends on their lengths only.
bool sameSecret(QByteArrayView a, QByteArrayView b);

} // namespace kestrel
