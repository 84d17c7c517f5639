#pragma once

#include "battery/BatteryEvent.h"

#include <QDateTime>
#include <optional>
#include <vector>

namespace kestrel {

struct ResistancePoint
{
    QDateTime time;
    double voltsPerLoad = 0; // the sag at the start of the discharge per % of load
    double index = 0;        // against the first point
};

struct ResistanceIndex
{
    std::vector<ResistancePoint> points; // every discharge with a sag and a load, in time order
    // The part of the sag that does not grow with the load (the charger's float voltage falling
    // to the battery's own): the intercept of a robust line of sag against load, once discharges
    // span loads 20 % apart; 0 before.
    double noLoadSag = 0;
    // The mean sag per load of the last five points against the first point's (1.2 is +20 %):
    // nothing without such a discharge.
    std::optional<double> index;
};

// The sag of a discharge less `noLoadSag`, per % of its load: what the battery's internal
// resistance drops at that current. Nothing without a sag above `noLoadSag` or a load of 5 % or
// more.
std::optional<double> sagPerLoad(const BatteryEvent &discharge, double noLoadSag = 0);

// `discharges`: the discharges of the battery in use, in time order. Each point is its sag per load
// (less the no-load part) against the first point's.
ResistanceIndex resistanceIndex(const std::vector<BatteryEvent> &discharges);

} // namespace kestrel
