#pragma once

#include "unit/UnitState.h"

#include <QByteArray>
#include <optional>

namespace kestrel {

// "ups.alarm": the unit's conditions that need someone's attention, as one text ("Replace
// battery! Overload!"); empty when none (or the status is not known).
QByteArray nutAlarm(const UnitSnapshot &unit);

// "ups.test.interval" in seconds from the unit's self-test setting ("E": "336" and "168" hours,
// "OFF" none); nothing for a setting that is no interval ("ON": at power-on only) or no reply.
std::optional<QByteArray> nutTestInterval(const QByteArray &setting);

// "input.transfer.reason" from the unit's "G" reply; empty for a reply it does not know.
QByteArray nutTransferReason(const QByteArray &reply);

// "ups.test.result" from the unit's "X" reply; empty for a reply it does not know.
QByteArray nutTestResult(const QByteArray &reply);

} // namespace kestrel
