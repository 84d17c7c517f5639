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
    // The mean sag per load of the last five points against the first point's (1.2 is +20 %):
    // nothing without such a discharge.
    std::optional<double> index;
};

// The sag of a discharge per % of its load; nothing without a positive sag or a load of 5 % or
// more (a sag under a tiny load is mostly the charger letting go, not the battery's resistance).
std::optional<double> sagPerLoad(const BatteryEvent &discharge);

// `discharges`: the discharges of the battery in use, in time order.
ResistanceIndex resistanceIndex(const std::vector<BatteryEvent> &discharges);

} // namespace kestrel
