#include "battery/BatteryForecast.h"
#include "battery/RobustFit.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace kestrel;

namespace {

const QDate kToday(2026, 6, 30);
const QDateTime kNow(kToday, QTime(12, 0));

CriterionForecast candidate(ForecastCriterion c, const QDate &date, int range = 0)
{
    return CriterionForecast{c, date, range};
}

DayTemperature fullDay(const QDate &d, double celsius)
{
    DayTemperature t;
    t.day = d;
    for (int i = 0; i < 5760; ++i)
        t.add(celsius, 8.0);
    return t;
}

// Points of a measure on a straight line: value(x) = atNow + slope * x, x in days from now.
std::vector<TrendPoint> line(double atNow, double slopePerDay, int fromDay, int toDay, int step)
{
    std::vector<TrendPoint> points;
    for (int x = fromDay; x <= toDay; x += step)
        points.push_back({kNow.addDays(x), atNow + slopePerDay * x});
    return points;
}

} // namespace

TEST(RobustFit, MedianSlopeShrugsOffAWildPoint)
{
    std::vector<double> x = {0, 10, 20, 30, 40, 50, 60};
    std::vector<double> y;
    for (double v : x)
        y.push_back(1.0 - 0.01 * v);
    y[3] = 5.0; // one discharge read wrong
    const std::optional<LineFit> fit = theilSen(x, y);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->slope, -0.01, 1e-12);
    EXPECT_NEAR(fit->intercept, 1.0, 1e-12);
    EXPECT_NEAR(fit->spread, 0.0, 1e-12);
    const std::optional<Crossing> c = crossingOf(*fit, false, 0.8, 0.0);
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->x, 20.0, 1e-9);

    EXPECT_FALSE(theilSen({1, 2}, {1, 2}));
    EXPECT_FALSE(theilSen({3, 3, 3}, {1, 2, 3}));
    EXPECT_DOUBLE_EQ(median({3, 1, 2}), 2.0);
    EXPECT_DOUBLE_EQ(median({4, 1, 3, 2}), 2.5);
}

TEST(RobustFit, CrossingAndItsRange)
{
    // Two readings a time, 0.01 either side of y = 1 - 0.01 x: the spread is 1.4826 x 0.01.
    const std::vector<double> x = {0, 0, 10, 10, 20, 20};
    const std::vector<double> y = {1.01, 0.99, 0.91, 0.89, 0.81, 0.79};
    const std::optional<LineFit> fit = theilSen(x, y);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->slope, -0.01, 1e-12);
    EXPECT_NEAR(fit->intercept, 1.0, 1e-12);
    EXPECT_NEAR(fit->spread, 1.4826 * 0.01, 1e-12);
    EXPECT_NEAR(fit->meanX, 10.0, 1e-12);
    EXPECT_NEAR(fit->sumSquaresX, 400.0, 1e-12);
    const std::optional<Crossing> c = crossingOf(*fit, false, 0.3, 20.0);
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->x, 70.0, 1e-9);
    // spread / |slope| x sqrt(1/6 + (70 - 10)^2 / 400)
    EXPECT_NEAR(c->halfRange, 1.4826 * std::sqrt(1.0 / 6.0 + 9.0), 1e-9);

    struct Case
    {
        const char *what;
        bool rising;
        double level;
        std::optional<double> x;
    };
    const Case cases[] = {
        {"falling measure already below its level", false, 0.9, 20.0},
        {"rising measure on a falling line", true, 1.2, std::nullopt},
        {"rising measure already above its level", true, 0.5, 20.0},
    };
    for (const Case &k : cases) {
        const std::optional<Crossing> got = crossingOf(*fit, k.rising, k.level, 20.0);
        ASSERT_EQ(got.has_value(), k.x.has_value()) << k.what;
        if (got) {
            EXPECT_NEAR(got->x, *k.x, 1e-9) << k.what;
        }
    }
    LineFit flat = *fit;
    flat.slope = 0;
    flat.intercept = 1.0;
    EXPECT_FALSE(crossingOf(flat, false, 0.8, 0.0));
}

TEST(BatteryForecast, DecisionTable)
{
    using C = ForecastCriterion;
    using S = ForecastState;
    struct Case
    {
        const char *what;
        int discharges;
        double temperatureDays;
        bool failedSelfTest, replaceFlag;
        std::vector<CriterionForecast> candidates;
        S state;
        std::optional<C> decidedBy;
        QDate date;
        int range;
    };
    const QDate may(2027, 5, 1);
    const QDate march(2027, 3, 1);
    const std::vector<CriterionForecast> some = {candidate(C::Health, may, 40),
                                                 candidate(C::Resistance, march, 25)};
    const Case cases[] = {
        {"a failed self-test is now, whatever else", 0, 0, true, false, some, S::Now, C::SelfTest, kToday, 0},
        {"the unit's replace flag is now", 0, 0, false, true, some, S::Now, C::ReplaceFlag, kToday, 0},
        {"the self-test names it before the flag", 5, 90, true, true, some, S::Now, C::SelfTest, kToday, 0},
        {"2 discharges and 29 days: not enough", 2, 29.9, false, false, some, S::NotEnoughData, {}, {}, 0},
        {"3 discharges are enough: the earliest wins", 3, 0, false, false, some, S::Date, C::Resistance,
         march, 25},
        {"30 days are enough",
         0,
         30,
         false,
         false,
         {candidate(C::ThermalAge, may, 9)},
         S::Date,
         C::ThermalAge,
         may,
         9},
        {"enough data and nothing heading for a limit", 4, 60, false, false, {}, S::NoneInSight, {}, {}, 0},
        {"a criterion past its limit makes it now",
         4,
         60,
         false,
         false,
         {candidate(C::Health, may), candidate(C::Runtime, kToday, 12)},
         S::Now,
         C::Runtime,
         kToday,
         0},
        {"equal dates: the first criterion in order",
         4,
         60,
         false,
         false,
         {candidate(C::Health, may, 3), candidate(C::ThermalAge, may, 7)},
         S::Date,
         C::ThermalAge,
         may,
         7},
    };
    for (const Case &c : cases) {
        ForecastEvidence e;
        e.today = kToday;
        e.dischargeCount = c.discharges;
        e.temperatureDays = c.temperatureDays;
        e.failedSelfTest = c.failedSelfTest;
        e.replaceFlag = c.replaceFlag;
        e.candidates = c.candidates;
        const Forecast f = decideForecast(e);
        EXPECT_EQ(f.state, c.state) << c.what;
        EXPECT_EQ(f.decidedBy, c.decidedBy) << c.what;
        EXPECT_EQ(f.date, c.date) << c.what;
        EXPECT_EQ(f.rangeDays, c.range) << c.what;
    }
}

TEST(BatteryForecast, ThermalAgeProjectedMonthByMonth)
{
    constexpr double kDay = 86400.0;
    // June at 33 °C (twice as fast as 25 °C), July at 41 °C (four times).
    std::vector<DayTemperature> days;
    for (int d = 1; d <= 30; ++d)
        days.push_back(fullDay(QDate(2025, 6, d), 33));
    for (int d = 1; d <= 31; ++d)
        days.push_back(fullDay(QDate(2025, 7, d), 41));
    const double design = 10 * 365.25 * kDay;
    // Left to go: the rest of today (12 h at June's pace) and three July days.
    const double age = design - (0.5 * kDay * 2 + 3 * kDay * 4);
    std::optional<CriterionForecast> c = thermalCriterion(days, age, design, kNow);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->criterion, ForecastCriterion::ThermalAge);
    EXPECT_EQ(c->date, QDate(2026, 7, 3));
    EXPECT_EQ(c->rangeDays, 0); // no day strays from its month's mean
    // A hair more and it takes a fourth day.
    c = thermalCriterion(days, age - 1, design, kNow);
    EXPECT_EQ(c->date, QDate(2026, 7, 4));
    // Past the design life: today.
    EXPECT_EQ(thermalCriterion(days, design + 1, design, kNow)->date, kToday);
    // Fewer than 30 days of readings: no projection.
    const std::vector<DayTemperature> few(days.begin(), days.begin() + 29);
    EXPECT_FALSE(thermalCriterion(few, age, design, kNow));
    // Months never read go at the mean of those that were: August at (30 x 2 + 31 x 4) / 61.
    const double mean = (30 * 2.0 + 31 * 4.0) / 61.0;
    const QDateTime july31(QDate(2026, 7, 31), QTime(0, 0));
    c = thermalCriterion(days, design - (kDay * 4 + 9.5 * kDay * mean), design, july31);
    EXPECT_EQ(c->date, QDate(2026, 8, 10));
}

TEST(BatteryForecast, TrendOfTheLastTwelveMonths)
{
    using C = ForecastCriterion;
    // Health falling 0.05 % a day, 0.85 today: 0.8 in 100 days; exact points, so no range.
    std::vector<TrendPoint> health = line(0.85, -0.0005, -330, 0, 30);
    std::optional<CriterionForecast> c = trendCriterion(C::Health, health, false, 0.8, 0.86, kNow);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->date, kToday.addDays(100));
    EXPECT_EQ(c->rangeDays, 0);
    // With the 100 % put on the line at the first point (1.015 there): 0.812, 76 days on.
    c = trendCriterion(C::Health, health, false, 0.8, 0.86, kNow, kNow.addDays(-330));
    EXPECT_EQ(c->date, kToday.addDays(76));
    // A wild point from 13 months ago is outside the window.
    health.insert(health.begin(), TrendPoint{kNow.addDays(-400), 3.0});
    EXPECT_EQ(trendCriterion(C::Health, health, false, 0.8, 0.86, kNow)->date, kToday.addDays(100));
    // Already at the level now: today.
    EXPECT_EQ(trendCriterion(C::Health, health, false, 0.8, 0.79, kNow)->date, kToday);
    // Resistance rising 0.1 % a day from 1.1 today: +20 % in 100 days.
    EXPECT_EQ(trendCriterion(C::Resistance, line(1.1, 0.001, -200, 0, 20), true, 1.2, 1.1, kNow)->date,
              kToday.addDays(100));
    // Not enough to fit: two points, or three within a fortnight; a line heading away.
    EXPECT_FALSE(trendCriterion(C::Health, line(0.9, -0.001, -60, 0, 60), false, 0.8, 0.9, kNow));
    EXPECT_FALSE(trendCriterion(C::Health, line(0.9, -0.001, -14, 0, 7), false, 0.8, 0.9, kNow));
    EXPECT_FALSE(trendCriterion(C::Health, line(0.9, 0.001, -90, 0, 30), false, 0.8, 0.9, kNow));
}

TEST(BatteryForecast, NinetyFifthPercentileOfTheLoad)
{
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i)
        hundred.push_back(i);
    EXPECT_DOUBLE_EQ(*percentile95(hundred), 95.0);
    EXPECT_DOUBLE_EQ(*percentile95({40.0}), 40.0);
    EXPECT_DOUBLE_EQ(
        *percentile95({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 11, 21, 31, 41, 51, 61, 71, 81, 91, 99}),
        99.0);
    EXPECT_FALSE(percentile95({}));
}

TEST(BatteryForecast, ThermalRangeIsTheSpreadOfTheMonthsAhead)
{
    constexpr double kDay = 86400.0;
    // Days of a month that alternate between 25 °C (factor 1) and 33 °C (factor 2): the month's
    // mean is 1.5 and its days spread 0.5 about it.
    const auto alternating = [](std::vector<DayTemperature> &days, int year) {
        for (int m = 1; m <= 12; ++m) {
            for (int d = 1; d <= std::min(30, QDate(year, m, 1).daysInMonth()); ++d)
                days.push_back(fullDay(QDate(year, m, d), d % 2 == 1 ? 25 : 33));
        }
    };
    std::vector<DayTemperature> oneYear;
    alternating(oneYear, 2025);
    std::vector<DayTemperature> twoYears;
    alternating(twoYears, 2023); // years without a 29 February, so every month weighs the same
    alternating(twoYears, 2025);
    // A year at 25 °C, then one at 33 °C: each month's mean strays 0.5 from one year to the next.
    std::vector<DayTemperature> unlikeYears;
    for (QDate d(2022, 1, 1); d < QDate(2024, 1, 1); d = d.addDays(1))
        unlikeYears.push_back(fullDay(d, d.year() == 2022 ? 25 : 33));
    // June at 25 °C and July at 41 °C (factor 4) only: a month never read goes at their mean 2.5
    // and may be either; a week of readings does not make a month known.
    std::vector<DayTemperature> summer;
    for (int d = 1; d <= 30; ++d) {
        summer.push_back(fullDay(QDate(2025, 6, d), 25));
        summer.push_back(fullDay(QDate(2025, 7, d), 41));
    }
    // Four days of September, at 2.5 on the mean and spread less than the season's.
    std::vector<DayTemperature> summerAndAFewSeptemberDays = summer;
    for (int d = 1; d <= 4; ++d)
        summerAndAFewSeptemberDays.push_back(fullDay(QDate(2025, 9, d), d == 4 ? 41 : 33));

    struct Case
    {
        const char *what;
        const std::vector<DayTemperature> &days;
        QDate today;      // now is its midnight, so today counts whole
        double toGoDays;  // of thermal age at 25 °C left to the design life
        qint64 dateAhead; // days from today to the date
        int range;        // days
    };
    const Case cases[] = {
        // 600 / 1.5 = 400 days; one spread warmer 600 / 2 = 300, cooler 600 / 1 = 600: ± 150.
        {"one year, days spread within their months", oneYear, QDate(2026, 1, 1), 600, 399, 150},
        {"two years alike: the months are known", twoYears, QDate(2026, 1, 1), 600, 399, 0},
        {"two unlike years", unlikeYears, QDate(2026, 1, 1), 600, 399, 150},
        // 250 / 2.5 = 100 days; 250 / 4 = 62.5, 250 / 1 = 250: (249 - 62) / 2 = 93.5.
        {"months never read", summer, QDate(2026, 9, 1), 250, 99, 94},
        {"a month with under a week of readings", summerAndAFewSeptemberDays, QDate(2026, 9, 1), 250, 99, 94},
    };
    const double design = 20 * 365.25 * kDay;
    for (const Case &c : cases) {
        const QDateTime now(c.today, QTime(0, 0));
        const std::optional<CriterionForecast> f =
            thermalCriterion(c.days, design - c.toGoDays * kDay, design, now);
        ASSERT_TRUE(f) << c.what;
        EXPECT_EQ(f->date, c.today.addDays(c.dateAhead)) << c.what;
        EXPECT_EQ(f->rangeDays, c.range) << c.what;
    }
}
