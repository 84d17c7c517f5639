#pragma once

#include "battery/BatteryPassport.h"

#include <QByteArray>
#include <optional>

namespace kestrel {

// The forecast comes within this many days: the user is told once, the status says so.
inline constexpr int kForecastNoticeDays = 60;

// The forecast says the battery is due now or within `days` of `today`.
bool forecastWithin(const Forecast &forecast, const QDate &today, int days);

// What the NUT server publishes of the passport.
// battery.date.maintenance: the first day of the forecast month ("2027-03-01"); nothing while
// there is no month (not enough data, no measure heading for its limit).
std::optional<QByteArray> nutBatteryMaintenanceDate(const BatteryPassport &passport);
// battery.status: "ok", "replace soon" (due within 60 days), "replace" (due now) or "unknown"
// (not enough data).
QByteArray nutBatteryStatus(const BatteryPassport &passport);
// battery.health: the capacity health in % (a whole number); nothing before a usable discharge.
std::optional<QByteArray> nutBatteryHealth(const BatteryPassport &passport);

// What the metrics page publishes (nothing where there is nothing to say).
struct BatteryMetricValues
{
    std::optional<double> healthRatio;          // 1 = as new
    std::optional<double> thermalAgeSeconds;    // equivalent seconds at 25 °C
    std::optional<double> resistanceIndexRatio; // 1 = as new, 1.2 = +20 %
    std::optional<double> replaceByTimestamp;   // the forecast day's start, Unix seconds
};
BatteryMetricValues batteryMetricValues(const BatteryPassport *passport);

} // namespace kestrel
