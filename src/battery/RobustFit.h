#pragma once

#include <optional>
#include <vector>

namespace kestrel {

// A straight line y = intercept + slope x through points, fitted robustly (Theil-Sen: the slope
// is the median of the slopes between every pair of points, the intercept the median of
// y - slope x), so one wild discharge does not tilt the trend.
struct LineFit
{
    double slope = 0;
    double intercept = 0;
    double spread = 0; // robust standard deviation of the residuals (1.4826 x their median deviation)
    int count = 0;
    double meanX = 0;
    double sumSquaresX = 0; // sum of (x - meanX)^2

    double at(double x) const { return intercept + slope * x; }
};

// Nothing with fewer than 3 points or when every x is the same.
std::optional<LineFit> theilSen(const std::vector<double> &x, const std::vector<double> &y);

// Where the line, at or after `fromX`, reaches `level` from below (`rising`) or from above, and the
// half-width of its range: the spread of the points carried to the crossing by the classic error
// of an inverse prediction, spread / |slope| x sqrt(1/n + (x - meanX)^2 / sumSquaresX). At
// `fromX` when the line is there already; nothing when it runs away from the level or is flat.
struct Crossing
{
    double x = 0;
    double halfRange = 0;
};
std::optional<Crossing> crossingOf(const LineFit &fit, bool rising, double level, double fromX);

double median(std::vector<double> values);

} // namespace kestrel
