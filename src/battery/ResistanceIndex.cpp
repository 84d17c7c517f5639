#include "battery/ResistanceIndex.h"

#include "battery/CapacityHealth.h"

#include <algorithm>

namespace kestrel {
namespace {

constexpr double kMinSagLoad = 5.0;

} // namespace

std::optional<double> sagPerLoad(const BatteryEvent &d)
{
    if (!isDischarge(d.kind) || !d.sag || !d.load || *d.sag <= 0 || *d.load < kMinSagLoad)
        return std::nullopt;
    return *d.sag / *d.load;
}

ResistanceIndex resistanceIndex(const std::vector<BatteryEvent> &discharges)
{
    ResistanceIndex r;
    for (const BatteryEvent &d : discharges) {
        if (const std::optional<double> v = sagPerLoad(d))
            r.points.push_back({d.time, *v, 0.0});
    }
    if (r.points.empty())
        return r;
    const double first = r.points.front().voltsPerLoad;
    for (ResistancePoint &p : r.points)
        p.index = p.voltsPerLoad / first;
    const std::size_t n = std::min<std::size_t>(kSmoothing, r.points.size());
    double sum = 0;
    for (std::size_t i = r.points.size() - n; i < r.points.size(); ++i)
        sum += r.points[i].voltsPerLoad;
    r.index = sum / static_cast<double>(n) / first;
    return r;
}

} // namespace kestrel
