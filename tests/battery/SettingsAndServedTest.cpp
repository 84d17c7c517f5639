// battery.ini, and what the NUT server and the metrics page make of a passport.
#include "battery/BatteryServed.h"
#include "battery/BatterySettings.h"
#include "server/MetricsPage.h"
#include "server/NutProtocol.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrel;

// Each parse starts from the defaults again, so a value that stays at its default shows its line
// was refused, not that it was carried over from the text before.
TEST(BatterySettings, KeyValueLinesWithDefaultsAndProblems)
{
    BatterySettings s = parseBatterySettings("");
    EXPECT_EQ(s, BatterySettings{});
    EXPECT_DOUBLE_EQ(s.theta, 8.0);
    EXPECT_DOUBLE_EQ(s.designLifeYears, 5.0);
    EXPECT_DOUBLE_EQ(s.shutdownMinutes, 5.0);
    EXPECT_DOUBLE_EQ(s.peukert, 1.1);

    // Strings together forms the parser must accept: a whole-line # comment, a CRLF ending, spaces
    // around key and value, a ; comment after a value, a decimal comma and an empty line.
    s = parseBatterySettings("# battery\r\ntheta = 10\ndesign_life_years=4 ; a cooler room\n"
                             "  shutdown_minutes =  7.5  \npeukert = 1,2\n\n");
    EXPECT_TRUE(s.problems.isEmpty()) << s.problems.join(' ').toStdString();
    EXPECT_DOUBLE_EQ(s.theta, 10.0);
    EXPECT_DOUBLE_EQ(s.designLifeYears, 4.0);
    EXPECT_DOUBLE_EQ(s.shutdownMinutes, 7.5);
    EXPECT_DOUBLE_EQ(s.peukert, 1.2);

    // Four of the five lines are bad, each in its own way: a number out of range, an unknown key,
    // a line without =, and a word where a number belongs. Hence 4 problems below.
    s = parseBatterySettings("theta = 2\ncolour = red\nnonsense\npeukert = one\ndesign_life_years = 6\n");
    EXPECT_DOUBLE_EQ(s.theta, 8.0); // out of range: the default stays
    EXPECT_DOUBLE_EQ(s.peukert, 1.1);
    EXPECT_DOUBLE_EQ(s.designLifeYears, 6.0); // the good line still counts
    ASSERT_EQ(s.problems.size(), 4);
    // Problems keep the order of the lines, which are counted from 1. The Russian texts are
    // matched literally, so rewording a message breaks this test.
    EXPECT_TRUE(s.problems[0].contains(QStringLiteral("строка 1")));
    EXPECT_TRUE(s.problems[1].contains(QStringLiteral("неизвестный ключ «colour»")));

    QTemporaryDir dir;
    // The directory is new and empty: a missing file must read as plain defaults.
    EXPECT_EQ(readBatterySettings(dir.filePath(QStringLiteral("battery.ini"))), BatterySettings{});
}

namespace {

BatteryPassport passport(ForecastState state, const QDate &date, std::optional<double> health)
{
    BatteryPassport p;
    // The "within 60 days" case below lies exactly 60 days after this date: 11 + 28 + 21.
    p.computedAt = QDateTime(QDate(2027, 1, 20), QTime(10, 0));
    p.forecast.state = state;
    p.forecast.date = date;
    p.health.health = health;
    p.thermal.seconds = 12345678.5;
    p.resistance.index = 1.08;
    return p;
}

QByteArray variable(const std::vector<NutVariable> &vars, const char *name)
{
    for (const NutVariable &v : vars) {
        if (v.name == name)
            return v.value;
    }
    // A marker rather than an empty value, so a variable left out can be told from one served
    // empty.
    return "<absent>";
}

} // namespace

TEST(BatteryServed, NutVariablesFromThePassport)
{
    struct Case
    {
        const char *what;
        ForecastState state;
        QDate date;
        std::optional<double> health;
        // The date falls back to the first of its month (14 September gives 2027-09-01) and health
        // becomes a whole percentage (0.914 gives 91).
        QByteArray maintenance, status, healthText;
    };
    const Case cases[] = {
        {"months ahead", ForecastState::Date, QDate(2027, 9, 14), 0.914, "2027-09-01", "ok", "91"},
        {"within 60 days", ForecastState::Date, QDate(2027, 3, 21), 0.82, "2027-03-01", "replace soon", "82"},
        {"now", ForecastState::Now, QDate(2027, 1, 20), 0.78, "2027-01-01", "replace", "78"},
        {"not enough data", ForecastState::NotEnoughData, QDate(), std::nullopt, "<absent>", "unknown",
         "<absent>"},
        {"nothing in sight", ForecastState::NoneInSight, QDate(), 1.0, "<absent>", "ok", "100"},
    };
    for (const Case &c : cases) {
        UnitSnapshot unit;
        unit.battery = std::make_shared<const BatteryPassport>(passport(c.state, c.date, c.health));
        const std::vector<NutVariable> vars = nutVariables(unit, false);
        EXPECT_EQ(variable(vars, "battery.date.maintenance"), c.maintenance) << c.what;
        EXPECT_EQ(variable(vars, "battery.status"), c.status) << c.what;
        EXPECT_EQ(variable(vars, "battery.health"), c.healthText) << c.what;
    }
    // In the order LIST VAR gives them, among the unit's own.
    UnitSnapshot unit;
    unit.replies['x'] =
        UnitReading{QStringLiteral("11/29/96"), QStringLiteral("11/29/96"), QDateTime::currentDateTime()};
    unit.replies['j'] =
        UnitReading{QStringLiteral("0042:"), QStringLiteral("0042:"), QDateTime::currentDateTime()};
    unit.battery =
        std::make_shared<const BatteryPassport>(passport(ForecastState::Date, QDate(2027, 9, 1), 0.9));
    // Gathered as returned and not sorted, so the comparison also fails on a wrong order.
    QList<QByteArray> names;
    for (const NutVariable &v : nutVariables(unit, false)) {
        if (v.name.startsWith("battery."))
            names << v.name;
    }
    EXPECT_EQ(names, (QList<QByteArray>{"battery.date", "battery.date.maintenance", "battery.health",
                                        "battery.runtime", "battery.status"}));
    // Without a passport none of them.
    unit.battery.reset();
    EXPECT_EQ(variable(nutVariables(unit, false), "battery.status"), "<absent>");
}

TEST(BatteryServed, MetricsFromThePassportEvenWithoutALink)
{
    UnitSnapshot unit; // the link is still searching
    unit.battery =
        std::make_shared<const BatteryPassport>(passport(ForecastState::Date, QDate(2027, 9, 14), 0.914));
    const QByteArray page = renderMetricsPage(unit, QStringLiteral("2.0"));
    // The newlines on both sides pin the whole line: 0.9141, or a longer name ending the same way,
    // would not match.
    EXPECT_TRUE(page.contains("\nkestrel_battery_health_ratio 0.914\n"));
    EXPECT_TRUE(page.contains("\nkestrel_battery_thermal_age_seconds 12345678.5\n"));
    EXPECT_TRUE(page.contains("\nkestrel_battery_resistance_index_ratio 1.08\n"));
    // Local midnight, worked out here so the test holds in any time zone. The day stays the 14th,
    // unlike the month start in the NUT variable.
    const qint64 at = QDate(2027, 9, 14).startOfDay().toSecsSinceEpoch();
    EXPECT_TRUE(
        page.contains("\nkestrel_battery_replace_by_timestamp_seconds " + QByteArray::number(at) + "\n"));
    EXPECT_TRUE(page.contains("# TYPE kestrel_battery_health_ratio gauge\n"));

    // What is not known is absent, not zero.
    unit.battery =
        std::make_shared<const BatteryPassport>(passport(ForecastState::NotEnoughData, {}, std::nullopt));
    const QByteArray early = renderMetricsPage(unit, QStringLiteral("2.0"));
    EXPECT_FALSE(early.contains("kestrel_battery_health_ratio"));
    EXPECT_FALSE(early.contains("kestrel_battery_replace_by_timestamp_seconds"));
    // passport() sets the thermal age whatever the state, so it must still be served.
    EXPECT_TRUE(early.contains("kestrel_battery_thermal_age_seconds"));
    unit.battery.reset();
    EXPECT_FALSE(renderMetricsPage(unit, QStringLiteral("2.0")).contains("kestrel_battery_"));
}
