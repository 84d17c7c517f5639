/*
 * Turns a computed passport into values for NUT clients and the metrics page. The functions keep
 * no state and only read the passport; the replacement date is given for the states Date and Now,
 * and left empty for the others.
 */
#include "battery/BatteryServed.h"

#include <cmath>

namespace kestrel {

bool forecastWithin(const Forecast &forecast, const QDate &today, int days)
{
    if (forecast.state == ForecastState::Now)
        return true;
    // A date already past gives a negative number of days and so counts as within.
    return forecast.state == ForecastState::Date && today.daysTo(forecast.date) <= days;
}

std::optional<QByteArray> nutBatteryMaintenanceDate(const BatteryPassport &p)
{
    if (p.forecast.state != ForecastState::Date && p.forecast.state != ForecastState::Now)
        return std::nullopt;
    // Both Date and Now reach this line, so the forecast needs a valid date in either state.
    const QDate month(p.forecast.date.year(), p.forecast.date.month(), 1);
    return month.toString(Qt::ISODate).toLatin1();
}

QByteArray nutBatteryStatus(const BatteryPassport &p)
{
    switch (p.forecast.state) {
    case ForecastState::NotEnoughData:
        return "unknown";
    case ForecastState::Now:
        return "replace";
    case ForecastState::Date:
        return forecastWithin(p.forecast, p.computedAt.date(), kForecastNoticeDays) ? "replace soon" : "ok";
    case ForecastState::NoneInSight:
        return "ok";
    }
    return "unknown";
}

std::optional<QByteArray> nutBatteryHealth(const BatteryPassport &p)
{
    if (!p.health.health)
        return std::nullopt;
    // Rounded to the nearest whole percent: 0.846 is sent as 85.
    return QByteArray::number(std::lround(*p.health.health * 100.0));
}

BatteryMetricValues batteryMetricValues(const BatteryPassport *p)
{
    BatteryMetricValues v;
    if (p == nullptr)
        return v;
    v.healthRatio = p->health.health;
    v.thermalAgeSeconds = p->thermal.seconds;
    v.resistanceIndexRatio = p->resistance.index;
    // The day starts at midnight in the computer's time zone, so the same date gives another
    // timestamp elsewhere.
    if (p->forecast.state == ForecastState::Date || p->forecast.state == ForecastState::Now)
        v.replaceByTimestamp = static_cast<double>(p->forecast.date.startOfDay().toSecsSinceEpoch());
    return v;
}

} // namespace kestrel
