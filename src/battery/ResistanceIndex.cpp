/*
 * Follows the battery's internal resistance through the voltage sag at the start of each
 * discharge. A first pass gathers the usable sags and loads and estimates the part of the sag that
 * is there without load. A second pass takes that part off, divides by the load and sets each
 * point against the first. The no-load part has to be settled before any point is made, since all
 * points must share it to be comparable.
 */
#include "battery/ResistanceIndex.h"

#include "battery/CapacityHealth.h"
#include "battery/RobustFit.h"

#include <algorithm>

namespace kestrel {
namespace {

constexpr double kMinSagLoad = 5.0;
constexpr double kMinLoadRatio = 1.2;
constexpr double kTimeTermDays = 30.0;

} // namespace

std::optional<double> sagPerLoad(const BatteryEvent &d, double noLoadSag)
{
    if (!isDischarge(d.kind) || !d.sag || !d.load || *d.sag - noLoadSag <= 0 || *d.load < kMinSagLoad)
        return std::nullopt;
    return (*d.sag - noLoadSag) / *d.load;
}

namespace {

// The no-load part of the sag: sag = a + load x (r0 + r1 x days), least squares, so the resistance
// growing over the months does not leak into it. Nothing when the system has no single answer.
std::optional<double> noLoadPart(const std::vector<double> &loads, const std::vector<double> &days,
                                 const std::vector<double> &sags)
{
    // The normal equations: m sums the products of the row's terms and v their products with the
    // sag, so m x (a, r0, r1) = v.
    double m[3][3] = {};
    double v[3] = {};
    for (std::size_t i = 0; i < loads.size(); ++i) {
        const double row[3] = {1.0, loads[i], loads[i] * days[i]};
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b)
                m[a][b] += row[a] * row[b];
            v[a] += row[a] * sags[i];
        }
    }
    // Cramer's rule: the intercept only.
    const auto det = [](double x[3][3]) {
        return x[0][0] * (x[1][1] * x[2][2] - x[1][2] * x[2][1]) -
               x[0][1] * (x[1][0] * x[2][2] - x[1][2] * x[2][0]) +
               x[0][2] * (x[1][0] * x[2][1] - x[1][1] * x[2][0]);
    };
    const double whole = det(m);
    // The determinant is judged against the product of the diagonal, so the limit does not depend
    // on the units or the number of points. Loads that are all alike, for example, make it vanish.
    if (std::abs(whole) < 1e-9 * std::abs(m[0][0] * m[1][1] * m[2][2]) || whole == 0.0)
        return std::nullopt;
    double first[3][3];
    for (int a = 0; a < 3; ++a) {
        first[a][0] = v[a];
        first[a][1] = m[a][1];
        first[a][2] = m[a][2];
    }
    return det(first) / whole;
}

} // namespace

ResistanceIndex resistanceIndex(const std::vector<BatteryEvent> &discharges)
{
    ResistanceIndex r;
    std::vector<double> loads;
    std::vector<double> days;
    std::vector<double> sags;
    for (const BatteryEvent &d : discharges) {
        if (sagPerLoad(d)) {
            loads.push_back(*d.load);
            // Days count from the first discharge handed in, usable or not; only differences
            // matter for the span.
            days.push_back(static_cast<double>(discharges.front().time.secsTo(d.time)) / 86400.0);
            sags.push_back(*d.sag);
        }
    }
    // Without a spread of loads the intercept would be a guess: 20 % and 24 % are enough (ratio
    // 1.2), 30 % and 35 % are not (1.17).
    if (loads.size() >= 3 && *std::max_element(loads.begin(), loads.end()) >=
                                 kMinLoadRatio * *std::min_element(loads.begin(), loads.end())) {
        std::optional<double> intercept;
        // Three unknowns would pass exactly through three points, so the time term needs at least
        // four.
        if (loads.size() >= 4 && days.back() - days.front() >= kTimeTermDays)
            intercept = noLoadPart(loads, days, sags);
        // Also the way out when the fit above has no single answer. A line that does not rise with
        // the load says nothing about resistance and leaves the part at 0.
        if (!intercept) {
            if (const std::optional<LineFit> fit = theilSen(loads, sags); fit && fit->slope > 0)
                intercept = fit->intercept;
        }
        // Staying below 95 % of the smallest sag keeps every usable sag above the no-load part, so
        // no point drops out and the first is never 0. A smallest sag of 2.0 V allows at most 1.9
        // V.
        if (intercept)
            r.noLoadSag = std::clamp(*intercept, 0.0, *std::min_element(sags.begin(), sags.end()) * 0.95);
    }
    for (const BatteryEvent &d : discharges) {
        if (const std::optional<double> v = sagPerLoad(d, r.noLoadSag))
            r.points.push_back({d.time, *v, 0.0});
    }
    if (r.points.empty())
        return r;
    const double first = r.points.front().voltsPerLoad;
    for (ResistancePoint &p : r.points)
        p.index = p.voltsPerLoad / first;
    // With fewer than kSmoothing points the mean takes them all.
    const std::size_t n = std::min<std::size_t>(kSmoothing, r.points.size());
    double sum = 0;
    for (std::size_t i = r.points.size() - n; i < r.points.size(); ++i)
        sum += r.points[i].voltsPerLoad;
    r.index = sum / static_cast<double>(n) / first;
    return r;
}

} // namespace kestrel
