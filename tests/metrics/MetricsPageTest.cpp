/*
 * Checks the text page that renderMetricsPage() makes from a snapshot of the unit, in the
 * Prometheus exposition format. The tests start from readUnit() or an empty snapshot, change a few
 * replies or the link, render the page and look at its samples. expectWellFormed() checks the
 * layout of the lines apart from their values. Much of the checking is about absence: a value that
 * is unknown, out of date or read over a lost link must be left out, while the counters stay on
 * the page.
 */
#include "server/MetricsPage.h"

#include "MetricsSupport.h"

#include <gtest/gtest.h>

using namespace kestrel;
using kestrel::test::samples;

namespace {

// The counters are set after the simulated unit has filled the snapshot, so the tests can expect
// exact numbers whatever the filling did. Alerts are counted by their character code.
UnitSnapshot readUnit()
{
    UnitSnapshot unit;
    test::fillFromSimulatedUnit(unit);
    unit.exchanges = 1234;
    unit.failedExchanges = 7;
    unit.alerts = {{'!', 3}, {'$', 2}, {'%', 1}};
    return unit;
}

// Every line is a comment or a sample; a family's HELP and TYPE come before its samples and
// each family appears once.
void expectWellFormed(const QByteArray &page)
{
    // An ASSERT that fails here ends this helper but not the test that called it.
    ASSERT_TRUE(page.endsWith('\n'));
    QStringList typed;
    QString current;
    // The last newline is cut off first, since split() would otherwise return an empty last line
    // and fail the check below.
    for (const QByteArray &line : page.chopped(1).split('\n')) {
        ASSERT_FALSE(line.isEmpty());
        if (line.startsWith("# HELP ")) {
            // The family name is the first word after the 7 characters of "# HELP ". It stays
            // current until the next HELP line, and the TYPE line and the samples that follow must
            // carry the same name.
            current = QString::fromUtf8(line.mid(7).split(' ').front());
            EXPECT_FALSE(typed.contains(current)) << current.toStdString();
            continue;
        }
        if (line.startsWith("# TYPE ")) {
            const QList<QByteArray> parts = line.mid(7).split(' ');
            ASSERT_EQ(parts.size(), 2);
            EXPECT_EQ(QString::fromUtf8(parts[0]), current);
            EXPECT_TRUE(parts[1] == "gauge" || parts[1] == "counter");
            typed << current;
            continue;
        }
        // The name ends at '{' when the sample has labels and at the first blank when it has none.
        // A sample before the first HELP line fails, because the current name is still empty.
        const QString name = QString::fromUtf8(line.left(line.indexOf(line.contains('{') ? '{' : ' ')));
        EXPECT_EQ(name, current) << line.constData();
    }
}

} // namespace

TEST(MetricsPage, ReadingsInBaseUnits)
{
    const UnitSnapshot unit = readUnit();
    const QByteArray page = renderMetricsPage(unit, QStringLiteral("2.0"));
    expectWellFormed(page);
    const auto s = samples(page);
    // The table below dereferences the load, charge and runtime, so they have to be known before
    // it is built.
    ASSERT_TRUE(unit.inputVoltage() && unit.chargePercent() && unit.runtimeMinutes() && unit.loadPercent());

    const struct
    {
        const char *name;
        std::optional<double> expected;
    } quantities[] = {
        {"kestrel_ups_input_voltage_volts", unit.inputVoltage()},
        {"kestrel_ups_output_voltage_volts", unit.outputVoltage()},
        {"kestrel_ups_battery_voltage_volts", unit.batteryVoltage()},
        {"kestrel_ups_input_frequency_hertz", unit.frequency()},
        {"kestrel_ups_temperature_celsius", unit.temperature()},
        {"kestrel_ups_load_ratio", *unit.loadPercent() / 100},
        {"kestrel_ups_battery_charge_ratio", *unit.chargePercent() / 100},
        {"kestrel_ups_battery_runtime_seconds", *unit.runtimeMinutes() * 60},
        {"kestrel_ups_transfer_low_volts", unit.transferLow()},
        {"kestrel_ups_transfer_high_volts", unit.transferHigh()},
    };
    for (const auto &q : quantities) {
        SCOPED_TRACE(q.name);
        ASSERT_TRUE(q.expected.has_value());
        ASSERT_EQ(s.count(QString::fromLatin1(q.name)), 1u);
        EXPECT_DOUBLE_EQ(s.at(QString::fromLatin1(q.name)), *q.expected);
    }
    EXPECT_GE(s.at("kestrel_ups_battery_charge_ratio"), 0.0);
    EXPECT_LE(s.at("kestrel_ups_battery_charge_ratio"), 1.0);
    EXPECT_EQ(s.at("kestrel_link_up"), 1);
    EXPECT_EQ(s.at("kestrel_exchanges_total"), 1234);
    EXPECT_EQ(s.at("kestrel_exchange_failures_total"), 7);
    EXPECT_EQ(s.at("kestrel_alerts_total{kind=\"mains_lost\"}"), 3);
    EXPECT_EQ(s.at("kestrel_alerts_total{kind=\"mains_back\"}"), 2);
    EXPECT_EQ(s.at("kestrel_alerts_total{kind=\"battery_low\"}"), 1);
    // This kind has no entry in the snapshot's alerts, yet it is shown as 0, so the series exists
    // before the first such alert.
    EXPECT_EQ(s.at("kestrel_alerts_total{kind=\"replace_battery\"}"), 0);
    EXPECT_EQ(s.at("kestrel_build_info{version=\"2.0\"}"), 1);
    // The quarter of a second shows that the milliseconds of the reading's time are kept.
    EXPECT_DOUBLE_EQ(s.at("kestrel_last_reading_timestamp_seconds"), 1'780'000'000.25);
}

TEST(MetricsPage, StatusFlagsFollowTheRegister)
{
    // The register is two hexadecimal digits with one bit for each flag. "08" has the single bit
    // 0x08, which is on_line, and "8A" is 0x80 + 0x08 + 0x02, so three flags are set.
    const struct
    {
        const char *q;
        std::vector<const char *> set;
    } cases[] = {
        {"08", {"on_line"}},
        {"50", {"on_battery", "low_battery"}},
        {"8A", {"replace_battery", "on_line", "trim"}},
        {"25", {"overload", "boost", "calibrating"}},
        {"00", {}},
    };
    const char *all[] = {"on_line",  "on_battery", "low_battery", "replace_battery",
                         "overload", "trim",       "boost",       "calibrating"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.q);
        UnitSnapshot unit = readUnit();
        unit.replies['Q'].raw = QString::fromLatin1(c.q);
        const auto s = samples(renderMetricsPage(unit, QStringLiteral("2.0")));
        for (const char *flag : all) {
            const QString key = QStringLiteral("kestrel_ups_status{flag=\"%1\"}").arg(QLatin1String(flag));
            // A cleared flag must still have a sample, with the value 0, so that a query can tell
            // "not set" from "not known".
            ASSERT_EQ(s.count(key), 1u) << flag;
            const bool expected = std::find_if(c.set.begin(), c.set.end(), [&](const char *f) {
                                      // Compares the text, since == on two char pointers would
                                      // compare addresses.
                                      return qstrcmp(f, flag) == 0;
                                  }) != c.set.end();
            EXPECT_EQ(s.at(key), expected ? 1.0 : 0.0) << flag;
        }
    }
}

TEST(MetricsPage, WhatIsNotKnownIsAbsentNotZero)
{
    // Before the first reading: the link and the counters only.
    UnitSnapshot fresh;
    QByteArray page = renderMetricsPage(fresh, QStringLiteral("2.0"));
    expectWellFormed(page);
    EXPECT_EQ(samples(page).at("kestrel_link_up"), 0);
    // The search covers the whole page, so the HELP and TYPE lines of the missing readings must be
    // gone as well.
    EXPECT_FALSE(page.contains("kestrel_ups_"));
    EXPECT_FALSE(page.contains("kestrel_last_reading_timestamp_seconds"));

    // A quantity that answered "NA" or was never polled, and a status register not read.
    UnitSnapshot partial = readUnit();
    // The replies are keyed by command character. 'C' gives the temperature, 'j' the runtime and
    // 'Q' the status flags. An unusable reply and a missing one have the same effect: the family
    // is left out.
    partial.replies['C'].raw = QStringLiteral("NA");
    partial.replies.erase('j');
    partial.replies.erase('Q');
    page = renderMetricsPage(partial, QStringLiteral("2.0"));
    expectWellFormed(page);
    EXPECT_FALSE(page.contains("kestrel_ups_temperature_celsius"));
    EXPECT_FALSE(page.contains("kestrel_ups_battery_runtime_seconds"));
    EXPECT_FALSE(page.contains("kestrel_ups_status"));
    // The newline in front and the blank behind make this match a sample line, not the HELP or
    // TYPE line of the same family.
    EXPECT_TRUE(page.contains("\nkestrel_ups_input_voltage_volts "));

    // The link lost: no readings, though the model still holds the last ones.
    for (const LinkPhase phase : {LinkPhase::Lost, LinkPhase::Searching}) {
        UnitSnapshot lost = readUnit();
        lost.link = phase;
        page = renderMetricsPage(lost, QStringLiteral("2.0"));
        expectWellFormed(page);
        const auto s = samples(page);
        EXPECT_EQ(s.at("kestrel_link_up"), 0);
        EXPECT_FALSE(page.contains("kestrel_ups_")) << linkPhaseName(phase);
        EXPECT_EQ(s.at("kestrel_exchanges_total"), 1234);
        EXPECT_EQ(s.at("kestrel_alerts_total{kind=\"mains_lost\"}"), 3);
        EXPECT_DOUBLE_EQ(s.at("kestrel_last_reading_timestamp_seconds"), 1'780'000'000.25);
    }
}

// At the time of the model's clock: kestrel_link_up means a unit that answered within 15 s,
// readings and flags older than that are left out, and the status's age is told.
TEST(MetricsPage, AtATimeWhatIsNotCurrentIsLeftOut)
{
    const QDateTime t0 = test::kReadAt;
    UnitSnapshot unit = readUnit();
    // The page is rendered for a given time, so ages come out exactly: 2500 ms after the reading
    // is 2.5 s.
    auto s = samples(renderMetricsPage(unit, QStringLiteral("2.0"), t0.addMSecs(2'500)));
    EXPECT_EQ(s.at("kestrel_link_up"), 1);
    EXPECT_DOUBLE_EQ(s.at("kestrel_reading_age_seconds"), 2.5);
    EXPECT_EQ(s.count("kestrel_ups_input_voltage_volts"), 1u);
    EXPECT_EQ(s.count("kestrel_ups_status{flag=\"on_line\"}"), 1u);

    // Nothing answered for 15 s: the link is down, the readings and flags are gone.
    QByteArray page = renderMetricsPage(unit, QStringLiteral("2.0"), t0.addMSecs(15'001));
    expectWellFormed(page);
    s = samples(page);
    EXPECT_EQ(s.at("kestrel_link_up"), 0);
    EXPECT_DOUBLE_EQ(s.at("kestrel_reading_age_seconds"), 15.001);
    EXPECT_FALSE(page.contains("kestrel_ups_"));
    EXPECT_EQ(s.at("kestrel_exchanges_total"), 1234) << "the counters stay";

    // Service work: the status read 2 s ago, the readings 20 s ago.
    unit.replies['Q'].at = t0.addSecs(18);
    unit.lastReadingAt = t0.addSecs(18);
    page = renderMetricsPage(unit, QStringLiteral("2.0"), t0.addSecs(20));
    expectWellFormed(page);
    s = samples(page);
    EXPECT_EQ(s.at("kestrel_link_up"), 1);
    EXPECT_DOUBLE_EQ(s.at("kestrel_reading_age_seconds"), 2);
    EXPECT_EQ(s.count("kestrel_ups_status{flag=\"on_line\"}"), 1u);
    EXPECT_FALSE(page.contains("kestrel_ups_input_voltage_volts"));
    EXPECT_FALSE(page.contains("kestrel_ups_battery_charge_ratio"));

    // A silent unit: down at once; what it answered is no reading.
    UnitSnapshot silent = readUnit();
    // The answers are only a second old here, so it is the flag alone that takes the link down and
    // hides the readings.
    silent.silent = true;
    page = renderMetricsPage(silent, QStringLiteral("2.0"), t0.addSecs(1));
    s = samples(page);
    EXPECT_EQ(s.at("kestrel_link_up"), 0);
    EXPECT_FALSE(page.contains("kestrel_ups_"));
    UnitSnapshot absent = readUnit();
    // The view leaves out the literal's closing zero, which a loop over the literal itself would
    // add as a fifth key. The four replies replaced are the ones behind the four quantities
    // checked below; the output voltage comes from another reply and stays.
    for (const char c : QByteArrayView("LfjP"))
        absent.replies[c] = UnitReading{QStringLiteral("отсутствует"), {}, t0, false};
    page = renderMetricsPage(absent, QStringLiteral("2.0"), t0.addSecs(1));
    EXPECT_FALSE(page.contains("kestrel_ups_input_voltage_volts"));
    EXPECT_FALSE(page.contains("kestrel_ups_battery_charge_ratio"));
    EXPECT_FALSE(page.contains("kestrel_ups_battery_runtime_seconds"));
    EXPECT_FALSE(page.contains("kestrel_ups_load_ratio"));
    EXPECT_TRUE(page.contains("\nkestrel_ups_output_voltage_volts "));
}

TEST(MetricsPage, LabelValuesAreEscaped)
{
    UnitSnapshot unit = readUnit();
    unit.model = QStringLiteral("A \"quoted\" \\ name\nsecond line");
    const QByteArray page = renderMetricsPage(unit, QStringLiteral("2.0-\"x\""));
    // Quotes, backslashes and line feeds each gain a backslash, and the line feed becomes the two
    // characters \n. Left as it was, it would break the sample into two lines, which
    // expectWellFormed() would report.
    EXPECT_TRUE(page.contains("model=\"A \\\"quoted\\\" \\\\ name\\nsecond line\""));
    EXPECT_TRUE(page.contains("kestrel_build_info{version=\"2.0-\\\"x\\\"\"} 1\n"));
    expectWellFormed(page);
}
