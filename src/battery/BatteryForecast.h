#pragma once

#include "battery/ThermalAge.h"

#include <QDate>
#include <QDateTime>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace kestrel {

// What can make the battery due for replacement.
enum class ForecastCriterion {
    ThermalAge, // the thermal age reaches the design life
    Health,     // the capacity trend falls to 80 %
    Resistance, // the resistance trend rises by 20 %
    Runtime,    // the run time at the 95th percentile of the load falls below the shutdown time
    SelfTest,   // the unit's self-test failed ("BT")
    ReplaceFlag // the unit says its battery needs replacing
};

struct CriterionForecast
{
    ForecastCriterion criterion = ForecastCriterion::ThermalAge;
    QDate date;
    int rangeDays = 0; // the forecast lies within date +- rangeDays

    bool operator==(const CriterionForecast &) const = default;
};

enum class ForecastState {
    NotEnoughData, // fewer than 3 discharges and fewer than 30 days of temperatures
    Date,          // a month ahead
    Now,           // due now
    NoneInSight,   // enough data, but no measure heads for its limit
};

struct Forecast
{
    ForecastState state = ForecastState::NotEnoughData;
    QDate date;        // Date, Now: the day; the month is what is shown
    int rangeDays = 0; // of the deciding criterion
    std::optional<ForecastCriterion> decidedBy;
    std::vector<CriterionForecast> candidates; // every criterion that gave a date
};

struct ForecastEvidence
{
    QDate today;
    int dischargeCount = 0;     // discharges of the battery in use that tell its capacity
    double temperatureDays = 0; // days of temperature readings
    bool failedSelfTest = false;
    bool replaceFlag = false;
    std::vector<CriterionForecast> candidates;
};

inline constexpr int kMinForecastDischarges = 3;
inline constexpr double kMinForecastTemperatureDays = 30.0;

// The decision: a failed self-test, then the replace flag, make it "now"; without enough data it
// is "not enough data"; otherwise the earliest candidate decides (the first of equal ones in the
// order of the criteria), "now" when its date is not after today.
Forecast decideForecast(const ForecastEvidence &evidence);

// How fast the battery will age from now on: each day at the mean ageing factor of its calendar
// month (over the days with readings; their overall mean for a month never read, 1 without any).
//
// How far a month ahead may stray from that mean (its spread, in the same factor): the spread of
// the month's means from one year to the next where two years or more have it; with one year, the
// spread of its days about their mean (the month as a whole may run that much warmer or cooler);
// for a month with under a week of readings, the spread of the monthly means of the year (it goes
// at their mean, and may be any of them).
class ThermalProjection
{
public:
    static constexpr int kMinMonthDays = 7;

    explicit ThermalProjection(const std::vector<DayTemperature> &days);

    // 30 days of readings or more.
    bool enoughData() const { return m_temperatureDays >= kMinForecastTemperatureDays; }
    double monthFactor(int month) const { return m_monthFactor[static_cast<std::size_t>(month - 1)]; }
    double monthSpread(int month) const { return m_monthSpread[static_cast<std::size_t>(month - 1)]; }
    // The day the thermal age, `ageNow` seconds at `now`, reaches `target` seconds: today when it
    // is there already; nothing beyond 50 years. With `spreads` every month ahead runs that many
    // of its spreads warmer (cooler when negative) than its mean.
    std::optional<QDate> dateWhen(double ageNow, double target, const QDateTime &now,
                                  double spreads = 0) const;

private:
    double factorOf(int month, double spreads) const;

    std::array<double, 12> m_monthFactor{};
    std::array<double, 12> m_monthSpread{};
    double m_temperatureDays = 0;
};

// The criteria. Each gives nothing when it has no date to offer.

// The thermal age projected forward day by day (ThermalProjection). The range is half the span
// between the dates with every month ahead one spread warmer and one spread cooler than its mean:
// what the date rests on is the months ahead being like those measured. Needs 30 days of readings.
std::optional<CriterionForecast> thermalCriterion(const std::vector<DayTemperature> &days,
                                                  double thermalSeconds, double designSeconds,
                                                  const QDateTime &now);

// Where the points of a trend lie: calendar days from now, or the thermal age in days at 25 °C,
// along which a battery's wear runs straighter than along the calendar (a hot summer wears it
// faster than a cool winter); a crossing is carried back to a date by the same projection.
struct TrendAxis
{
    std::function<double(const QDateTime &)> at;          // x of a moment
    std::function<std::optional<QDate>(double x)> dateOf; // the day x is reached, from now on
    double now = 0;                                       // x of the present
};
TrendAxis calendarAxis(const QDateTime &now);
// Refers to `age` and `projection`: they must outlive the axis.
TrendAxis thermalAxis(const ThermalAge &age, const ThermalProjection &projection, const QDateTime &now);
// The thermal age at a moment, from the day-by-day sums (linear within a day).
double thermalAgeAt(const ThermalAge &age, const QDateTime &t, const QDateTime &now);

// A measure's trend: a robust line through its points of the last 12 months (at least 3, over
// 30 days or more) and the day it reaches `level` (from below when `rising`, else from above); with
// `levelOfLineAt` the level is a fraction of the line's own value at that moment rather than of the
// first point. With `currentValue` already at or past the level the date is today. The points lie
// on `axis` (the calendar when none is given).
struct TrendPoint
{
    QDateTime time;
    double value = 0;
};
std::optional<CriterionForecast> trendCriterion(ForecastCriterion criterion,
                                                const std::vector<TrendPoint> &points, bool rising,
                                                double level, std::optional<double> currentValue,
                                                const QDateTime &now, const QDateTime &levelOfLineAt = {},
                                                const TrendAxis *axis = nullptr);

// The 95th percentile of the loads (nothing without any).
std::optional<double> percentile95(std::vector<double> loads);

} // namespace kestrel
