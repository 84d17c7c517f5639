#pragma once

#include <QByteArray>
#include <chrono>
#include <functional>

namespace kestrel {

class ActionSteps;
class TSThread;

// The exchanges that change one of the unit's settings, the same whoever makes them: the
// calibration page's edit panels, a network client through the window, the service without one.
namespace unitsettings {

// As an edit panel opens: polling paused, the input drained after a pause, then `afterDrain`.
void beginEdit(ActionSteps &steps, std::chrono::milliseconds afterDrain);
// As a panel closes: a pause, then the input drained (polling is put back by the caller).
void endEdit(ActionSteps &steps);

// A text value as the text-entry panel's OK sends it: the query, "-", then the characters
// (already padded to the setting's length), paced.
void writeText(ActionSteps &steps, char command, const QByteArray &bytes);

// Steps a choice as the step panel's "+" does, one step and its read-back at a time, from the
// value `current` read as the panel opened, until the unit reads `target` or the list has come
// round to where it began (or 9 steps: the list's length has one digit). The query is sent
// again before a step when a status read came since the last one (the unit then no longer has
// the setting selected). `read` learns each value read back. Returns the last value read.
QByteArray stepTo(ActionSteps &steps, const TSThread &poller, char command, const QByteArray &target,
                  QByteArray current, const std::function<void(const QByteArray &value)> &read);

} // namespace unitsettings
} // namespace kestrel
