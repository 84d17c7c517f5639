/*
 * Fits a trend line that tolerates outliers and tells where it reaches a level. theilSen takes
 * medians of pair slopes, offsets and residuals, then adds the mean and the sum of squares of x.
 * crossingOf needs those two to widen its range with the distance from the data.
 */
#include "battery/RobustFit.h"

#include <algorithm>
#include <cmath>

namespace kestrel {

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1)
        return upper;
    // nth_element leaves the smaller values in front of mid, so their largest is the lower middle
    // value: 4, 1, 3, 2 gives 3 and 2, median 2.5. The values are a copy, so the caller's order is
    // kept.
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2.0;
}

std::optional<LineFit> theilSen(const std::vector<double> &x, const std::vector<double> &y)
{
    const std::size_t n = std::min(x.size(), y.size());
    if (n < 3)
        return std::nullopt;
    std::vector<double> slopes;
    slopes.reserve(n * (n - 1) / 2);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            // Two points at the same x have no slope and would divide by zero.
            if (x[j] != x[i])
                slopes.push_back((y[j] - y[i]) / (x[j] - x[i]));
        }
    }
    if (slopes.empty())
        return std::nullopt;
    LineFit fit;
    fit.count = static_cast<int>(n);
    fit.slope = median(std::move(slopes));
    std::vector<double> offsets(n);
    for (std::size_t i = 0; i < n; ++i)
        offsets[i] = y[i] - fit.slope * x[i];
    fit.intercept = median(offsets);
    std::vector<double> residuals(n);
    for (std::size_t i = 0; i < n; ++i)
        residuals[i] = std::abs(y[i] - fit.at(x[i]));
    fit.spread = 1.4826 * median(std::move(residuals));
    for (std::size_t i = 0; i < n; ++i)
        fit.meanX += x[i];
    fit.meanX /= static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i)
        fit.sumSquaresX += (x[i] - fit.meanX) * (x[i] - fit.meanX);
    return fit;
}

std::optional<Crossing> crossingOf(const LineFit &fit, bool rising, double level, double fromX)
{
    const double now = fit.at(fromX);
    // Already at or past the level: the crossing is fromX itself, with no range.
    if (rising ? now >= level : now <= level)
        return Crossing{fromX, 0.0};
    if (!std::isfinite(fit.slope) || (rising ? fit.slope <= 0 : fit.slope >= 0))
        return std::nullopt;
    Crossing c;
    c.x = (level - fit.intercept) / fit.slope;
    // Grows as the crossing moves away from the middle of the data. With a spread of 2, a slope of
    // -0.5, 4 points and a leverage of 0.75 the half-width is 4 x sqrt(0.25 + 0.75) = 4.
    const double leverage =
        fit.sumSquaresX > 0 ? (c.x - fit.meanX) * (c.x - fit.meanX) / fit.sumSquaresX : 0.0;
    c.halfRange = fit.spread / std::abs(fit.slope) * std::sqrt(1.0 / fit.count + leverage);
    return c;
}

} // namespace kestrel
