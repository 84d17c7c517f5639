#pragma once

#include "monitor/UserAction.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>

namespace kestrel {
struct UnitCommand;
}

namespace kestrel::unitactions {

// The unit's own tests and its turning-off commands as action bodies: the same bytes whoever
// runs them (the window's buttons, a network client through the window, the service without
// one). Each pauses polling around its exchanges and puts it back.

// What a command learned: set when the unit confirmed it (unitConfirms). May be null.
using Confirmation = std::shared_ptr<std::atomic<bool>>;

// A test ("A", "U" or "W"): the message line " <caption>" first, then the command. A reply
// other than "OK" adds a line with what the unit said.
ActionRunner::Body unitTest(char command, QString caption, Confirmation confirmed = {});

// The calibration's start or its cancel: "D" switches the unit's calibration over. Only the
// start goes to the log; the cancel is shown in the messages alone. A reply other than "OK"
// adds a line, to both, with what the unit said.
ActionRunner::Body switchCalibration(bool starting, Confirmation confirmed = {});

// Turns the output off after the grace delay and back on with the mains: "Q" first; on battery
// "S", and "@000" when "S" is refused (the mains came back in between); on mains "@000".
ActionRunner::Body turnOffWithReturn(Confirmation confirmed);
// Turns the output off after the grace delay for good: "K", and the second "K" 2 s later.
ActionRunner::Body turnOffForGood(Confirmation confirmed);
// Cancels a pending turning-off: DEL.
ActionRunner::Body cancelTurnOff(Confirmation confirmed);

// The turning-off commands as NUT names them, and each one's body; null for any other name.
bool isPowerCommand(const QByteArray &name);
ActionRunner::Body powerCommand(const QByteArray &name, Confirmation confirmed);

// The body of any of the unit's commands (the table of UnitCommands.h), as its button runs it.
ActionRunner::Body commandBody(const UnitCommand &command, Confirmation confirmed);

} // namespace kestrel::unitactions
