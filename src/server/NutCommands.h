#pragma once

#include "commands/UnitCommands.h"
#include "server/NutProtocol.h"

#include <QByteArray>
#include <QList>
#include <optional>
#include <vector>

namespace kestrel {

// The unit's commands this server offers (the table of commands/UnitCommands.h), in the order
// LIST CMD gives them: the turning-off ones only when server.ini allows them.
std::vector<const UnitCommand *> nutCommands(const ServerSettings &settings);

// The answer to the lines about the unit's commands and their tracking: LIST CMD, GET CMDDESC,
// INSTCMD, SET TRACKING, GET TRACKING. Nothing for every other line. An INSTCMD that may run
// comes back with its request in `remote` and, as text, the answer for when it is accepted.
std::optional<NutReply> nutServiceAnswer(const QList<QByteArray> &w, NutSession &session,
                                         const NutContext &context);

// The reply to an INSTCMD the unit's owner refused (another action runs, a panel is open).
inline constexpr const char *kNutInstcmdFailed = "ERR INSTCMD-FAILED\n";

} // namespace kestrel
