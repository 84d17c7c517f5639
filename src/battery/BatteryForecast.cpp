#include "battery/BatteryForecast.h"

#include "battery/RobustFit.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrel {
namespace {

constexpr double kDaySeconds = 86400.0;
constexpr int kTrendMonths = 12;
constexpr double kMinTrendDays = 30.0;
constexpr int kHorizonDays = 50 * 366; // no date further out than this

double daysSince(const QDateTime &origin, const QDateTime &t)
{
    return static_cast<double>(origin.msecsTo(t)) / 1000.0 / kDaySeconds;
}

int roundDays(double days)
{
    return static_cast<int>(std::lround(std::min(days, double(kHorizonDays))));
}

} // namespace

Forecast decideForecast(const ForecastEvidence &e)
{
    Forecast f;
    f.candidates = e.candidates;
    if (e.failedSelfTest || e.replaceFlag) {
        f.state = ForecastState::Now;
        f.date = e.today;
        f.decidedBy = e.failedSelfTest ? ForecastCriterion::SelfTest : ForecastCriterion::ReplaceFlag;
        return f;
    }
    if (e.dischargeCount < kMinForecastDischarges && e.temperatureDays < kMinForecastTemperatureDays) {
        f.state = ForecastState::NotEnoughData;
        return f;
    }
    const CriterionForecast *earliest = nullptr;
    for (const CriterionForecast &c : e.candidates) {
        if (!c.date.isValid())
            continue;
        if (earliest == nullptr || c.date < earliest->date ||
            (c.date == earliest->date &&
             static_cast<int>(c.criterion) < static_cast<int>(earliest->criterion)))
            earliest = &c;
    }
    if (earliest == nullptr) {
        f.state = ForecastState::NoneInSight;
        return f;
    }
    f.decidedBy = earliest->criterion;
    f.rangeDays = earliest->rangeDays;
    if (earliest->date <= e.today) {
        f.state = ForecastState::Now;
        f.date = e.today;
        f.rangeDays = 0;
    } else {
        f.state = ForecastState::Date;
        f.date = earliest->date;
    }
    return f;
}

std::optional<CriterionForecast> thermalCriterion(const std::vector<DayTemperature> &days,
                                                  double thermalSeconds, double designSeconds,
                                                  const QDateTime &now)
{
    std::array<double, 12> monthSum{};
    std::array<int, 12> monthCount{};
    double marks = 0;
    double allSum = 0;
    int allCount = 0;
    for (const DayTemperature &d : days) {
        if (d.marks == 0)
            continue;
        marks += d.marks;
        monthSum[d.day.month() - 1] += d.meanFactor();
        ++monthCount[d.day.month() - 1];
        allSum += d.meanFactor();
        ++allCount;
    }
    if (marks / 5760.0 < kMinForecastTemperatureDays || allCount == 0)
        return std::nullopt;
    std::array<double, 12> monthFactor{};
    for (int m = 0; m < 12; ++m)
        monthFactor[m] = monthCount[m] > 0 ? monthSum[m] / monthCount[m] : allSum / allCount;
    // The day-to-day spread about the month's mean, relative to the mean.
    double squares = 0;
    for (const DayTemperature &d : days) {
        if (d.marks > 0) {
            const double deviation = d.meanFactor() - monthFactor[d.day.month() - 1];
            squares += deviation * deviation;
        }
    }
    const double meanFactor = allSum / allCount;
    const double relativeSpread = std::sqrt(squares / allCount) / meanFactor;

    CriterionForecast c;
    c.criterion = ForecastCriterion::ThermalAge;
    const QDate today = now.date();
    double remaining = designSeconds - thermalSeconds;
    if (remaining <= 0) {
        c.date = today;
        return c;
    }
    // The rest of today first, then whole days.
    const double restOfToday = static_cast<double>(now.time().secsTo(QTime(23, 59, 59))) + 1.0;
    remaining -= restOfToday * monthFactor[today.month() - 1];
    int ahead = 0;
    QDate d = today;
    while (remaining > 0 && ahead < kHorizonDays) {
        d = d.addDays(1);
        ++ahead;
        remaining -= kDaySeconds * monthFactor[d.month() - 1];
    }
    c.date = d;
    c.rangeDays = roundDays(relativeSpread * std::sqrt(static_cast<double>(std::max(ahead, 1))));
    return c;
}

std::optional<CriterionForecast> trendCriterion(ForecastCriterion criterion,
                                                const std::vector<TrendPoint> &points, bool rising,
                                                double level, std::optional<double> currentValue,
                                                const QDateTime &now, const QDateTime &levelOfLineAt)
{
    CriterionForecast c;
    c.criterion = criterion;
    const auto reached = [&](double value, double limit) { return rising ? value >= limit : value <= limit; };
    const QDateTime windowStart = now.addMonths(-kTrendMonths);
    std::vector<double> x;
    std::vector<double> y;
    for (const TrendPoint &p : points) {
        if (p.time < windowStart || p.time > now)
            continue;
        x.push_back(daysSince(now, p.time));
        y.push_back(p.value);
    }
    std::optional<LineFit> fit;
    if (x.size() >= 3 && x.back() - x.front() >= kMinTrendDays)
        fit = theilSen(x, y);
    double target = level;
    if (fit && levelOfLineAt.isValid())
        target = level * fit->at(daysSince(now, levelOfLineAt));
    if (currentValue && reached(*currentValue, target)) {
        c.date = now.date();
        return c;
    }
    if (!fit)
        return std::nullopt;
    const std::optional<Crossing> crossing = crossingOf(*fit, rising, target, 0.0);
    if (!crossing || crossing->x > kHorizonDays)
        return std::nullopt;
    c.date = now.date().addDays(static_cast<qint64>(std::lround(crossing->x)));
    c.rangeDays = roundDays(crossing->halfRange);
    return c;
}

std::optional<double> percentile95(std::vector<double> loads)
{
    if (loads.empty())
        return std::nullopt;
    std::sort(loads.begin(), loads.end());
    // The nearest-rank percentile.
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(loads.size())));
    return loads[std::clamp<std::size_t>(rank, 1, loads.size()) - 1];
}

} // namespace kestrel
