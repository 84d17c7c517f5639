#pragma once

#include "battery/BatteryEvent.h"

#include <QDate>
#include <QDateTime>
#include <optional>
#include <vector>

namespace kestrel {

// The battery in use: its date and the moment from which the records belong to it.
struct BatteryEra
{
    std::optional<QDate> batteryDate; // from the last battery_date line; nothing when never seen
    // Discharges from here on count for this battery (invalid: all of them): the start of its
    // date, or the moment its date was changed when that came later (a battery replaced and its
    // date typed in afterwards), so a new battery is never judged against the old one.
    QDateTime start;
};

BatteryEra currentEra(const std::vector<BatteryEvent> &events);

// The events of `kind`s that belong to the era, in time order.
std::vector<BatteryEvent> eraDischarges(const std::vector<BatteryEvent> &events, const BatteryEra &era);
bool belongsToEra(const BatteryEvent &event, const BatteryEra &era);

// The battery's date as the unit gives it ("x": mm/dd/yy, as "11/29/96"; dd/mm/yy is taken when
// the first number cannot be a month). Two-digit years from 70 are 19xx, the others 20xx.
std::optional<QDate> parseUnitBatteryDate(const QString &reply);

} // namespace kestrel
