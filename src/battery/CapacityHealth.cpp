/*
 * Estimates how much capacity the battery has kept from its recorded discharges. Each usable
 * discharge is extrapolated to a full charge, then scaled to a common reference load with
 * Peukert's exponent, which is fitted from the same discharges when they allow it. The fit has to
 * come first, because the scaling uses its result. Health is then the average of the latest points
 * relative to the first one, so the discharges must come oldest first.
 */
#include "battery/CapacityHealth.h"

#include <algorithm>
#include <cmath>

namespace kestrel {
namespace {

constexpr double kMinLoad = 1.0;
// The highest load must be at least this many times the lowest before an exponent is fitted;
// closer loads say too little about the slope.
constexpr double kMinLoadRatio = 1.2;
constexpr double kMinExponent = 1.0;
constexpr double kMaxExponent = 1.6;
constexpr double kTimeTermDays = 30.0;

// Solves the 3 x 3 system a x = b by Gaussian elimination with partial pivoting.
bool solve3(double a[3][3], double b[3], double x[3])
{
    for (int c = 0; c < 3; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 3; ++r) {
            // Dividing by the largest remaining entry of the column keeps rounding errors small.
            if (std::abs(a[r][c]) > std::abs(a[pivot][c]))
                pivot = r;
        }
        // No usable pivot means the equations do not determine x. The caller then keeps its
        // fallback exponent; a and b have been partly overwritten by now.
        if (std::abs(a[pivot][c]) < 1e-12)
            return false;
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        for (int r = c + 1; r < 3; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 3; ++k)
                a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    // The matrix is now upper triangular, so the unknowns are found from the last to the first.
    for (int c = 2; c >= 0; --c) {
        double s = b[c];
        for (int k = c + 1; k < 3; ++k)
            s -= a[c][k] * x[k];
        x[c] = s / a[c][c];
    }
    return true;
}

} // namespace

std::optional<double> fullChargeMinutes(const BatteryEvent &d)
{
    if (!isDischarge(d.kind) || !d.minutes || !d.chargeStart || !d.chargeEnd || !d.load)
        return std::nullopt;
    const double used = *d.chargeStart - *d.chargeEnd;
    if (*d.minutes < kMinHealthMinutes || used < kMinChargeUsed || *d.load < kMinLoad)
        return std::nullopt;
    // Assumes the charge falls evenly: 6 minutes from 100 % to 80 % give 6 * 100 / 20 = 30
    // minutes.
    return *d.minutes * 100.0 / used;
}

double atReferenceLoad(double minutes, double load, double exponent)
{
    // At twice the reference load with exponent 1.1, 10 minutes count as 10 * 2^1.1, about 21.4.
    return minutes * std::pow(load / kReferenceLoad, exponent);
}

PeukertFit fitPeukert(const std::vector<BatteryEvent> &discharges, double fallback)
{
    PeukertFit fit;
    fit.exponent = fallback;
    struct Sample
    {
        double lnLoad, lnMinutes, days;
    };
    std::vector<Sample> samples;
    double lowLoad = 0;
    double highLoad = 0;
    for (const BatteryEvent &d : discharges) {
        const std::optional<double> minutes = fullChargeMinutes(d);
        if (!minutes)
            continue;
        const double days = static_cast<double>(discharges.front().time.secsTo(d.time)) / 86400.0;
        samples.push_back({std::log(*d.load), std::log(*minutes), days});
        lowLoad = samples.size() == 1 ? *d.load : std::min(lowLoad, *d.load);
        highLoad = samples.size() == 1 ? *d.load : std::max(highLoad, *d.load);
    }
    // Loads of 20 and 23 % keep the fallback, since 23 is below 20 * 1.2 = 24; 20 and 25 % go on
    // to the fit.
    if (samples.size() < 2 || highLoad < lowLoad * kMinLoadRatio)
        return fit;
    double firstDay = samples.front().days;
    double lastDay = firstDay;
    for (const Sample &s : samples) {
        firstDay = std::min(firstDay, s.days);
        lastDay = std::max(lastDay, s.days);
    }
    // Ageing also shortens run times. With enough samples over a long enough span it gets its own
    // term, so that it is not mistaken for the effect of load.
    const bool withTime = samples.size() >= 4 && lastDay - firstDay >= kTimeTermDays;
    double k = 0;
    if (withTime) {
        // ln t = c - k ln L + b days
        double a[3][3] = {};
        double b[3] = {};
        // Sums up the normal equations of least squares, with one row (1, ln L, days) for each
        // sample.
        for (const Sample &s : samples) {
            const double row[3] = {1.0, s.lnLoad, s.days - firstDay};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j)
                    a[i][j] += row[i] * row[j];
                b[i] += row[i] * s.lnMinutes;
            }
        }
        double x[3] = {};
        if (!solve3(a, b, x))
            return fit;
        k = -x[1];
    } else {
        // Without the time term this is a straight line through the logarithms, its slope taken
        // about the means. 30 minutes at 20 % and 14 at 40 % give ln(30/14) / ln 2, about 1.1.
        double mx = 0;
        double my = 0;
        for (const Sample &s : samples) {
            mx += s.lnLoad;
            my += s.lnMinutes;
        }
        mx /= static_cast<double>(samples.size());
        my /= static_cast<double>(samples.size());
        double sxy = 0;
        double sxx = 0;
        for (const Sample &s : samples) {
            sxy += (s.lnLoad - mx) * (s.lnMinutes - my);
            sxx += (s.lnLoad - mx) * (s.lnLoad - mx);
        }
        if (sxx <= 0)
            return fit;
        k = -sxy / sxx;
    }
    if (!std::isfinite(k))
        return fit;
    // A slope outside the range is pulled to its nearest end and still counts as fitted.
    fit.exponent = std::clamp(k, kMinExponent, kMaxExponent);
    fit.fitted = true;
    return fit;
}

CapacityHealth capacityHealth(const std::vector<BatteryEvent> &discharges, double fallbackExponent)
{
    CapacityHealth h;
    h.peukert = fitPeukert(discharges, fallbackExponent);
    for (const BatteryEvent &d : discharges) {
        const std::optional<double> minutes = fullChargeMinutes(d);
        if (!minutes)
            continue;
        HealthPoint p;
        p.time = d.time;
        p.referenceMinutes = atReferenceLoad(*minutes, *d.load, h.peukert.exponent);
        h.points.push_back(p);
    }
    if (h.points.empty())
        return h;
    // The first usable discharge stands for the battery as new: its own health is 1, and later
    // ones may exceed 1 if they ran longer.
    const double first = h.points.front().referenceMinutes;
    for (HealthPoint &p : h.points)
        p.health = p.referenceMinutes / first;
    // With fewer points than kSmoothing, the average takes all there are.
    const std::size_t n = std::min<std::size_t>(kSmoothing, h.points.size());
    double sum = 0;
    for (std::size_t i = h.points.size() - n; i < h.points.size(); ++i)
        sum += h.points[i].referenceMinutes;
    h.referenceMinutes = sum / static_cast<double>(n);
    h.health = *h.referenceMinutes / first;
    return h;
}

} // namespace kestrel
