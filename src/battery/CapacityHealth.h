#pragma once

#include "battery/BatteryEvent.h"

#include <QDateTime>
#include <optional>
#include <vector>

namespace kestrel {

// The load the capacity is compared at, %.
inline constexpr double kReferenceLoad = 50.0;
// A discharge tells the capacity when it lasted this long and used this much charge.
inline constexpr double kMinHealthMinutes = 2.0;
inline constexpr double kMinChargeUsed = 3.0;
// Health is smoothed over this many of the latest discharges.
inline constexpr int kSmoothing = 5;

// The run time a discharge implies from full charge at its own load: its minutes scaled by the
// charge it used (minutes x 100 / (charge at start - charge at end)). Nothing for a discharge
// shorter than 2 minutes, one that used less than 3 % of the charge, or one without a load.
std::optional<double> fullChargeMinutes(const BatteryEvent &discharge);

// Peukert's law: at a higher current a battery gives less; t2 = t1 x (I1 / I2)^k. The run time
// from full charge at `load` moved to the reference load of 50 %.
double atReferenceLoad(double minutes, double load, double exponent);

struct PeukertFit
{
    double exponent = 1.1;
    bool fitted = false;
};

// Peukert's exponent of this unit's battery: the least-squares fit of ln(run time from full) against
// ln(load), with the ageing over time as a second term once the discharges span 30 days or more.
// Fitted when usable discharges exist at two loads at least 20 % apart; clamped to 1.0..1.6;
// otherwise `fallback`.
PeukertFit fitPeukert(const std::vector<BatteryEvent> &discharges, double fallback);

struct HealthPoint
{
    QDateTime time;
    double referenceMinutes = 0; // run time from full charge at 50 % load
    double health = 0;           // against the first point
};

struct CapacityHealth
{
    std::vector<HealthPoint> points; // every usable discharge, in time order
    PeukertFit peukert;
    // The mean reference run time of the last five points against the first point's: nothing
    // without a usable discharge.
    std::optional<double> health;
    std::optional<double> referenceMinutes; // the mean of the last five
};

// `discharges`: the discharges of the battery in use, in time order.
CapacityHealth capacityHealth(const std::vector<BatteryEvent> &discharges, double fallbackExponent);

} // namespace kestrel
