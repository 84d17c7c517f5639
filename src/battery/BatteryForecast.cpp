/*
 * Estimates when the battery will be due for replacement. thermalCriterion projects the thermal
 * age forward through ThermalProjection, and trendCriterion extends a line fitted to measured
 * points; each yields at most one dated candidate, and decideForecast weighs the candidates it is
 * given against the hard signals of a failed self-test or replace flag. A TrendAxis lets the same
 * trend code run along calendar days or along thermal age, turning moments into x and a crossing
 * back into a date. The present moment is passed in throughout, so results depend on the arguments
 * alone.
 */
#include "battery/BatteryForecast.h"

#include "battery/RobustFit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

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

// The cap comes before the rounding, so a huge span cannot overflow the int.
int roundDays(double days)
{
    return static_cast<int>(std::lround(std::min(days, double(kHorizonDays))));
}

} // namespace

Forecast decideForecast(const ForecastEvidence &e)
{
    Forecast f;
    f.candidates = e.candidates;
    // These two signals need no amount of data, so they are tested before the data check. The
    // range stays 0.
    if (e.failedSelfTest || e.replaceFlag) {
        f.state = ForecastState::Now;
        f.date = e.today;
        f.decidedBy = e.failedSelfTest ? ForecastCriterion::SelfTest : ForecastCriterion::ReplaceFlag;
        return f;
    }
    // Either kind of evidence is enough: 3 discharges with no temperatures pass, and so do 30 days
    // of temperatures with no discharge.
    if (e.dischargeCount < kMinForecastDischarges && e.temperatureDays < kMinForecastTemperatureDays) {
        f.state = ForecastState::NotEnoughData;
        return f;
    }
    const CriterionForecast *earliest = nullptr;
    for (const CriterionForecast &c : e.candidates) {
        if (!c.date.isValid())
            continue;
        // On equal dates the lower enum value wins, so the order of ForecastCriterion is part of
        // the decision.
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
    // A date already passed is shown as today with no range, so the caller never gets a due date
    // in the past.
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

namespace {

// The standard deviation dividing by the count itself: 1.0 and 1.4 have the mean 1.2 and the
// spread 0.2. Fewer than two values give 0.
double populationSpread(const std::vector<double> &values)
{
    if (values.size() < 2)
        return 0;
    double mean = 0;
    for (const double v : values)
        mean += v;
    mean /= static_cast<double>(values.size());
    double squares = 0;
    for (const double v : values)
        squares += (v - mean) * (v - mean);
    return std::sqrt(squares / static_cast<double>(values.size()));
}

} // namespace

// Groups the days' factors by month, then derives each month's mean and spread. Each day with
// readings weighs the same in the means, however many marks it has; days without marks are left
// out.
ThermalProjection::ThermalProjection(const std::vector<DayTemperature> &days)
{
    // The days' mean factors by calendar month, and by month of each year.
    std::array<std::vector<double>, 12> byMonth;
    std::map<std::pair<int, int>, std::vector<double>> byYearMonth; // (month, year)
    double marks = 0;
    double allSum = 0;
    int allCount = 0;
    for (const DayTemperature &d : days) {
        if (d.marks == 0)
            continue;
        marks += d.marks;
        byMonth[static_cast<std::size_t>(d.day.month() - 1)].push_back(d.meanFactor());
        byYearMonth[{d.day.month(), d.day.year()}].push_back(d.meanFactor());
        allSum += d.meanFactor();
        ++allCount;
    }
    // 5760 marks count as one day, so two half-filled days add up to one day of data.
    m_temperatureDays = marks / 5760.0;
    const double overall = allCount > 0 ? allSum / allCount : 1.0;
    std::vector<double> monthMeans; // of the months with a week of readings or more
    std::array<bool, 12> known{};
    for (std::size_t m = 0; m < 12; ++m) {
        const std::vector<double> &f = byMonth[m];
        double sum = 0;
        for (const double v : f)
            sum += v;
        // A month with even one day of readings keeps its own mean; only an empty month takes the
        // overall one. The one-week minimum below decides the spread alone.
        m_monthFactor[m] = f.empty() ? overall : sum / static_cast<double>(f.size());
        if (f.size() < static_cast<std::size_t>(kMinMonthDays))
            continue;
        known[m] = true;
        monthMeans.push_back(m_monthFactor[m]);
        std::vector<double> yearly;
        for (const auto &[key, values] : byYearMonth) {
            if (key.first == static_cast<int>(m + 1) &&
                values.size() >= static_cast<std::size_t>(kMinMonthDays)) {
                double s = 0;
                for (const double v : values)
                    s += v;
                yearly.push_back(s / static_cast<double>(values.size()));
            }
        }
        // A year enters the comparison only with a week of that month behind it. With a single
        // such year the spread is taken over the days instead.
        m_monthSpread[m] = yearly.size() >= 2 ? populationSpread(yearly) : populationSpread(f);
    }
    // Needs the means of all the known months, hence the second loop. With fewer than two known
    // months it is 0.
    const double seasonal = populationSpread(monthMeans);
    for (std::size_t m = 0; m < 12; ++m) {
        if (!known[m])
            m_monthSpread[m] = seasonal;
    }
}

// The floor of 5 % also keeps dateWhen moving: with mean 1.0, spread 1.2 and -1 spreads the sum is
// -0.2, and 0.05 is used instead.
double ThermalProjection::factorOf(int month, double spreads) const
{
    const double mean = monthFactor(month);
    // A month cooler by more than its mean still ages the battery a little.
    return std::max(mean + spreads * monthSpread(month), 0.05 * mean);
}

// Spends the remaining seconds of ageing day by day. With 2.5 days' worth left at midnight and a
// factor of 1, today leaves 1.5, tomorrow 0.5, and the day after uses it up, so the answer is
// today plus 2.
std::optional<QDate> ThermalProjection::dateWhen(double ageNow, double target, const QDateTime &now,
                                                 double spreads) const
{
    const QDate today = now.date();
    double remaining = target - ageNow;
    if (remaining <= 0)
        return today;
    // The rest of today first, then whole days.
    const double restOfToday = static_cast<double>(now.time().secsTo(QTime(23, 59, 59))) + 1.0;
    // At 18:00 today contributes 21600 seconds times its month's factor, not a whole day.
    remaining -= restOfToday * factorOf(today.month(), spreads);
    int ahead = 0;
    QDate d = today;
    while (remaining > 0) {
        if (++ahead > kHorizonDays)
            return std::nullopt;
        d = d.addDays(1);
        remaining -= kDaySeconds * factorOf(d.month(), spreads);
    }
    return d;
}

std::optional<CriterionForecast> thermalCriterion(const std::vector<DayTemperature> &days,
                                                  double thermalSeconds, double designSeconds,
                                                  const QDateTime &now)
{
    const ThermalProjection projection(days);
    if (!projection.enoughData())
        return std::nullopt;
    const std::optional<QDate> date = projection.dateWhen(thermalSeconds, designSeconds, now);
    if (!date)
        return std::nullopt;
    CriterionForecast c;
    c.criterion = ForecastCriterion::ThermalAge;
    c.date = *date;
    // A battery due today keeps the range 0. Otherwise warmer months give the early end and cooler
    // ones the late end, which falls back to the horizon when it has no date: ends 100 and 160
    // days ahead give a range of 30.
    if (*date > now.date()) {
        const QDate today = now.date();
        const QDate early = projection.dateWhen(thermalSeconds, designSeconds, now, 1.0).value_or(today);
        const QDate late = projection.dateWhen(thermalSeconds, designSeconds, now, -1.0)
                               .value_or(today.addDays(kHorizonDays));
        c.rangeDays = roundDays(static_cast<double>(early.daysTo(late)) / 2.0);
    }
    return c;
}

TrendAxis calendarAxis(const QDateTime &now)
{
    TrendAxis axis;
    axis.at = [now](const QDateTime &t) { return daysSince(now, t); };
    axis.dateOf = [now](double x) -> std::optional<QDate> {
        // Testing against the horizon first keeps a huge x out of the rounding. An x below 0, a
        // crossing already behind, becomes today.
        if (x > kHorizonDays)
            return std::nullopt;
        return now.date().addDays(static_cast<qint64>(std::lround(std::max(0.0, x))));
    };
    axis.now = 0;
    return axis;
}

// Each daily entry is read as the age reached by the end of its day, and the value within a day is
// interpolated: between 100000 and 140000, noon of a past day gives 120000. Moments before the
// first day give 0.
double thermalAgeAt(const ThermalAge &age, const QDateTime &t, const QDateTime &now)
{
    if (age.daily.empty() || t >= now)
        return age.seconds;
    const QDate first = age.daily.front().first;
    // The entry is found by counting days from the first one, so the list must hold one entry for
    // each calendar day, without gaps.
    const qint64 index = first.daysTo(t.date());
    if (index < 0)
        return 0;
    if (index >= static_cast<qint64>(age.daily.size()))
        return age.seconds;
    const auto i = static_cast<std::size_t>(index);
    const double before = i == 0 ? 0.0 : age.daily[i - 1].second;
    const double after = age.daily[i].second;
    // Today's sum has only grown until now, so it is spread over the hours elapsed and not over
    // 24.
    const double length =
        t.date() == now.date() ? static_cast<double>(QTime(0, 0).secsTo(now.time())) : kDaySeconds;
    const double into = static_cast<double>(QTime(0, 0).secsTo(t.time()));
    return length > 0 ? before + (after - before) * std::min(1.0, into / length) : after;
}

TrendAxis thermalAxis(const ThermalAge &age, const ThermalProjection &projection, const QDateTime &now)
{
    TrendAxis axis;
    // The axis counts in days, while ages are kept in seconds; dateOf multiplies back before it
    // asks the projection.
    axis.at = [&age, now](const QDateTime &t) { return thermalAgeAt(age, t, now) / kDaySeconds; };
    axis.dateOf = [&age, &projection, now](double x) {
        return projection.dateWhen(age.seconds, x * kDaySeconds, now);
    };
    axis.now = age.seconds / kDaySeconds;
    return axis;
}

// Collects the points in the window, fits a line, settles the target, then looks for the crossing.
// The points must come in time order, since the first and last ones accepted give the span that is
// tested.
std::optional<CriterionForecast> trendCriterion(ForecastCriterion criterion,
                                                const std::vector<TrendPoint> &points, bool rising,
                                                double level, std::optional<double> currentValue,
                                                const QDateTime &now, const QDateTime &levelOfLineAt,
                                                const TrendAxis *givenAxis)
{
    // The calendar axis needs a named object of its own, because the reference below must stay
    // valid to the end of the function.
    const TrendAxis calendar = givenAxis == nullptr ? calendarAxis(now) : TrendAxis{};
    const TrendAxis &axis = givenAxis == nullptr ? calendar : *givenAxis;
    CriterionForecast c;
    c.criterion = criterion;
    const auto reached = [&](double value, double limit) { return rising ? value >= limit : value <= limit; };
    const QDateTime windowStart = now.addMonths(-kTrendMonths);
    std::vector<double> x;
    std::vector<double> y;
    QDateTime firstTime;
    QDateTime lastTime;
    for (const TrendPoint &p : points) {
        if (p.time < windowStart || p.time > now)
            continue;
        if (!firstTime.isValid())
            firstTime = p.time;
        lastTime = p.time;
        x.push_back(axis.at(p.time));
        y.push_back(p.value);
    }
    std::optional<LineFit> fit;
    if (x.size() >= 3 && daysSince(firstTime, lastTime) >= kMinTrendDays)
        fit = theilSen(x, y);
    // With a level of 0.8 and a line standing at 95 at that moment, the target is 76. Without a
    // fit the level is used as given.
    double target = level;
    if (fit && levelOfLineAt.isValid())
        target = level * fit->at(axis.at(levelOfLineAt));
    // This comes before the test for a fit, so a current value past its limit is reported even
    // when there are too few points for a line.
    if (currentValue && reached(*currentValue, target)) {
        c.date = now.date();
        return c;
    }
    if (!fit)
        return std::nullopt;
    const std::optional<Crossing> crossing = crossingOf(*fit, rising, target, axis.now);
    if (!crossing)
        return std::nullopt;
    const std::optional<QDate> date = axis.dateOf(crossing->x);
    if (!date)
        return std::nullopt;
    c.date = *date;
    // The range carried along the axis: half the span between the dates of its two ends.
    const std::optional<QDate> early = axis.dateOf(crossing->x - crossing->halfRange);
    const std::optional<QDate> late = axis.dateOf(crossing->x + crossing->halfRange);
    if (early && late)
        c.rangeDays = roundDays(static_cast<double>(early->daysTo(*late)) / 2.0);
    return c;
}

// Takes the loads by value because it sorts them. For 10 loads the rank is 9.5 rounded up, the
// 10th; for 30 it is 28.5, the 29th.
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
