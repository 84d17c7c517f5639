/*
 * Checks how temperature readings become a battery's age, from one text cell up to the sum over a
 * whole history. The builders put readings into a DayTemperature with add(), which already takes
 * theta, so the days and the later thermalAge() call have to use the same one. Expected ages are
 * days times a factor that is 1 at 25 °C and doubles every theta degrees. The last test reads the
 * same day twice, from the grid and from the bytes written from it, and the two must agree.
 */
#include "battery/ThermalAge.h"

#include "records/DayFile.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace kestrel;

namespace {

// With 8 degrees to a doubling, 33 °C gives a factor of 2 and 41 °C a factor of 4, which keeps the
// sums below easy to do by hand.
constexpr double kTheta = 8.0;
constexpr double kDay = 86400.0;

// A day with `marks` readings at `celsius`.
DayTemperature day(const QDate &d, double celsius, int marks = 5761)
{
    DayTemperature t;
    t.day = d;
    // Readings are 15 seconds apart, so a day has 5760 of them, and the default 5761 includes the
    // 24:00:00 row. 240 make an hour and 1440 six hours.
    for (int i = 0; i < marks; ++i)
        t.add(celsius, kTheta);
    return t;
}

// A day with readings at two temperatures, half and half.
DayTemperature mixed(const QDate &d, double a, double b)
{
    DayTemperature t;
    t.day = d;
    for (int i = 0; i < 2880; ++i) {
        t.add(a, kTheta);
        t.add(b, kTheta);
    }
    return t;
}

QDateTime noonOf(const QDate &d)
{
    return QDateTime(d, QTime(12, 0));
}

} // namespace

TEST(ThermalAge, FactorHalvesTheLifeEveryThetaDegrees)
{
    struct Case
    {
        double celsius, theta, factor;
    };
    // The factor is 2^((t - 25) / theta): 29 °C is half a step of 8, so 2^0.5, and 17 °C is a
    // whole step down, so 0.5.
    const Case cases[] = {{25, 8, 1},   {33, 8, 2},  {41, 8, 4},
                          {17, 8, 0.5}, {35, 10, 2}, {29, 8, std::sqrt(2.0)}};
    for (const Case &c : cases)
        EXPECT_NEAR(ageingFactor(c.celsius, c.theta), c.factor, 1e-12) << c.celsius << " " << c.theta;
}

TEST(ThermalAge, TemperatureCellsAreReadStrictly)
{
    struct Case
    {
        const char *text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"036.4", 36.4},
        {"27,5", 27.5},
        {" 36.0 ", 36.0},
        {"-5.0", -5.0},
        {"+30", 30.0},
        {"", std::nullopt},
        {"NA", std::nullopt},
        {"000.0", std::nullopt}, // a bridged sensor reads 0
        {"150.0", std::nullopt},
        {"3 6", std::nullopt},
        {"36.4.1", std::nullopt},
        {"отсутствует", std::nullopt},
    };
    for (const Case &c : cases) {
        // Both overloads get the same text and must agree on what they refuse. The temporary
        // QString lives until the end of this statement, long enough for the view on it.
        const std::optional<double> fromText = temperatureReading(QStringView(QString::fromUtf8(c.text)));
        const std::optional<double> fromBytes = temperatureReading(QByteArrayView(c.text));
        ASSERT_EQ(fromText.has_value(), c.value.has_value()) << c.text;
        EXPECT_EQ(fromBytes.has_value(), c.value.has_value()) << c.text;
        if (c.value) {
            EXPECT_NEAR(*fromText, *c.value, 1e-9) << c.text;
            EXPECT_NEAR(*fromBytes, *c.value, 1e-9) << c.text;
        }
    }
}

TEST(ThermalAge, HandComputedHistories)
{
    const QDate d1(2026, 3, 1);
    const QDate d2 = d1.addDays(1);
    const QDate d3 = d1.addDays(2);
    struct Case
    {
        const char *what;
        std::vector<DayTemperature> days;
        QDate from;
        QDateTime now;
        double seconds;
        int measured, estimated;
    };
    // The last day counts only up to now: noon on the third day gives 2.5 days. When now is
    // midnight, the day just begun adds no seconds but still counts as estimated, hence 1 measured
    // and 1 estimated for a single day read. Mixed days average the factors, not the temperatures:
    // (1 + 2) / 2 = 1.5, where the factor at the mean 29 °C would be 1.41.
    const Case cases[] = {
        {"constant 25 °C, two days and half of today",
         {day(d1, 25), day(d2, 25), day(d3, 25)},
         d1,
         noonOf(d3),
         2.5 * kDay,
         3,
         0},
        {"constant 33 °C ages twice as fast",
         {day(d1, 33), day(d2, 33), day(d3, 33)},
         d1,
         noonOf(d3),
         5.0 * kDay,
         3,
         0},
        {"half the day at 25, half at 33: the mean factor 1.5",
         {mixed(d1, 25, 33)},
         d1,
         QDateTime(d2, QTime(0, 0)),
         1.5 * kDay,
         1,
         1},
        {"a day with readings for an hour counts whole at their mean",
         {day(d1, 41, 240)},
         d1,
         QDateTime(d2, QTime(0, 0)),
         4.0 * kDay,
         1,
         1},
        // Today at 00:00 adds nothing whatever its estimate.
        {"a missing day counts at its month's mean temperature: (33 + 41) / 2 = 37 °C",
         {day(d1, 33), day(d3, 41)},
         d1,
         QDateTime(d3.addDays(1), QTime(0, 0)),
         (2.0 + std::exp2(12.0 / 8.0) + 4.0) * kDay,
         2,
         2},
        {"today up to now: six hours at 41 °C",
         {day(d1, 41, 1440)},
         d1,
         QDateTime(d1, QTime(6, 0)),
         0.25 * 4.0 * kDay,
         1,
         0},
        {"no readings anywhere: 25 °C", {}, d1, QDateTime(d3, QTime(0, 0)), 2.0 * kDay, 0, 3},
        {"a battery dated in the future has no age", {day(d1, 33)}, d3, noonOf(d1), 0.0, 0, 0},
    };
    for (const Case &c : cases) {
        const ThermalAge age = thermalAge(c.days, c.from, c.now, kTheta);
        // The tolerance grows with the age, and the added 1e-9 keeps it above zero for the battery
        // that has no age.
        EXPECT_NEAR(age.seconds, c.seconds, 1e-6 * c.seconds + 1e-9) << c.what;
        EXPECT_EQ(age.measuredDays, c.measured) << c.what;
        EXPECT_EQ(age.estimatedDays, c.estimated) << c.what;
    }
}

TEST(ThermalAge, MissingMonthsFallBackToOtherYearsThenToEverything)
{
    // March 2025 read at 33 °C; March 2026 never: its days count at 33 °C.
    const std::vector<DayTemperature> days = {day(QDate(2025, 3, 10), 33), day(QDate(2026, 5, 10), 41)};
    // meanFor() looks first at the month itself, then at the same month in other years, then at
    // everything read, and with no readings at all gives 25 °C.
    const MonthTemperatures months(days);
    EXPECT_DOUBLE_EQ(months.meanFor(QDate(2026, 3, 15)), 33.0);
    EXPECT_DOUBLE_EQ(months.meanFor(QDate(2026, 5, 1)), 41.0);
    // August was never read in any year: the mean of everything.
    EXPECT_DOUBLE_EQ(months.meanFor(QDate(2026, 8, 1)), 37.0);
    EXPECT_DOUBLE_EQ(MonthTemperatures({}).meanFor(QDate(2026, 8, 1)), 25.0);

    // The estimate says how many days it filled, and the whole span counts.
    const ThermalAge age =
        thermalAge(days, QDate(2026, 3, 1), QDateTime(QDate(2026, 4, 1), QTime(0, 0)), kTheta);
    // Both days with readings lie outside the span, so they feed the estimate but are not counted
    // as measured.
    EXPECT_EQ(age.measuredDays, 0);
    EXPECT_EQ(age.estimatedDays, 32); // 31 days of March and 1 April at 00:00
    EXPECT_NEAR(age.seconds, 31 * 2.0 * kDay, 1e-3);
    // Plain elapsed time, without the factor: half the thermal age here, since 33 °C counts
    // double.
    EXPECT_NEAR(age.calendarSeconds, 31 * kDay, 1e-6);
}

TEST(ThermalAge, DailyCurveAndTemperatureDays)
{
    const QDate d1(2026, 6, 1);
    const std::vector<DayTemperature> days = {day(d1, 33, 5760), day(d1.addDays(1), 25, 2880)};
    const ThermalAge age = thermalAge(days, d1, QDateTime(d1.addDays(2), QTime(0, 0)), kTheta);
    ASSERT_EQ(age.daily.size(), 3u);
    EXPECT_EQ(age.daily[0].first, d1);
    EXPECT_NEAR(age.daily[0].second, 2.0 * kDay, 1e-6);
    // The curve is a running total: 2 days after the first, plus 1 for the second at 25 °C. The
    // third has only just begun and adds nothing.
    EXPECT_NEAR(age.daily[1].second, 3.0 * kDay, 1e-6);
    EXPECT_NEAR(age.daily[2].second, 3.0 * kDay, 1e-6);
    // Counts readings, not dates: 5760 / 5760 + 2880 / 5760 = 1.5, although the half-read day ages
    // as a whole one.
    EXPECT_NEAR(age.temperatureDays, 1.5, 1e-12);
    EXPECT_EQ(age.firstMeasured, d1);
}

TEST(ThermalAge, DayFileColumnIsReadAsTheTableHoldsIt)
{
    DayGrid grid;
    prepareDayTable(grid);
    for (int r = 1; r < kDayRows; r += 3) {
        grid.setCell(1, r, QStringLiteral("231.0")); // mains and battery voltage are not temperatures
        // Values run from 30.0 to 39.5, so a row skipped or misread shows in the sums.
        grid.setCell(2, r, QString::number(30.0 + (r % 20) * 0.5, 'f', 1));
        grid.setCell(3, r, QStringLiteral("27.30"));
    }
    // The loop never fills row 2, so this adds a cell that must not be counted.
    grid.setCell(2, 2, QStringLiteral("NA"));
    // The loop reaches this row too (1 + 3 x 1920) and left 30.5 there, so the sums change but the
    // count stays 1921.
    grid.setCell(2, 5761, QStringLiteral("40.0")); // the 24:00:00 row counts too
    const QDate d(2026, 6, 1);
    const DayTemperature fromGrid = dayTemperatures(grid, d, kTheta);
    const std::optional<DayTemperature> fromFile = scanDayTemperatures(formatDay(grid), d, kTheta);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->marks, 1921); // rows 1, 4, ... 5761
    EXPECT_EQ(fromFile->marks, fromGrid.marks);
    EXPECT_NEAR(fromFile->factorSum, fromGrid.factorSum, 1e-9);
    EXPECT_NEAR(fromFile->celsiusSum, fromGrid.celsiusSum, 1e-9);

    // Not a day table: nothing.
    EXPECT_FALSE(scanDayTemperatures("3\r\n5762\r\n", d, kTheta));
    EXPECT_FALSE(scanDayTemperatures("", d, kTheta));
    // A file cut short gives the readings it has.
    const QByteArray whole = formatDay(grid);
    // The cut may fall inside a cell, so only a smaller count is expected, not an exact one.
    const std::optional<DayTemperature> cut = scanDayTemperatures(whole.left(whole.size() / 2), d, kTheta);
    ASSERT_TRUE(cut);
    EXPECT_LT(cut->marks, fromGrid.marks);
}
