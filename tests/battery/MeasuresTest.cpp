// Capacity health, Peukert's exponent, the resistance index and the battery in use, each against
// small hand-computed cases.
#include "battery/BatteryEra.h"
#include "battery/CapacityHealth.h"
#include "battery/ResistanceIndex.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace kestrel;

namespace {

const QDateTime kStart(QDate(2026, 1, 5), QTime(10, 0));

BatteryEvent discharge(double days, double minutes, double load, double chargeStart, double chargeEnd,
                       std::optional<double> sag = std::nullopt)
{
    BatteryEvent e;
    e.time = kStart.addSecs(static_cast<qint64>(days * 86400));
    e.kind = BatteryEventKind::Outage;
    e.minutes = minutes;
    e.load = load;
    e.chargeStart = chargeStart;
    e.chargeEnd = chargeEnd;
    e.sag = sag;
    return e;
}

// A discharge at `load` whose run time from full at that load is `fullMinutes`: it ran a fifth of it.
BatteryEvent lasting(double days, double fullMinutes, double load)
{
    return discharge(days, fullMinutes / 5.0, load, 100.0, 80.0);
}

BatteryEvent batteryDate(const QDateTime &seen, const QDate &date)
{
    BatteryEvent e;
    e.time = seen;
    e.kind = BatteryEventKind::BatteryDate;
    e.batteryDate = date;
    return e;
}

} // namespace

TEST(CapacityHealth, RunTimeFromFullChargeOfOneDischarge)
{
    struct Case
    {
        const char *what;
        BatteryEvent event;
        std::optional<double> minutes;
    };
    BatteryEvent calibration = discharge(0, 30, 40, 100, 25);
    calibration.kind = BatteryEventKind::Calibration;
    BatteryEvent result = discharge(0, 10, 40, 100, 75);
    result.kind = BatteryEventKind::SelfTestResult;
    BatteryEvent noLoad = discharge(0, 10, 40, 100, 75);
    noLoad.load.reset();
    const Case cases[] = {
        {"10 min used 25 %", discharge(0, 10, 40, 100, 75), 40.0},
        {"a calibration to 25 %", calibration, 40.0},
        {"exactly 2 min and 3 %", discharge(0, 2, 40, 100, 97), 200.0 / 3.0},
        {"shorter than 2 min", discharge(0, 1.9, 40, 100, 90), std::nullopt},
        {"used less than 3 %", discharge(0, 5, 40, 100, 97.5), std::nullopt},
        {"the charge rose", discharge(0, 5, 40, 90, 95), std::nullopt},
        {"no load read", noLoad, std::nullopt},
        {"not a discharge", result, std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<double> m = fullChargeMinutes(c.event);
        ASSERT_EQ(m.has_value(), c.minutes.has_value()) << c.what;
        if (m) {
            EXPECT_NEAR(*m, *c.minutes, 1e-9) << c.what;
        }
    }
    // Peukert: 40 min at 25 % load is 40 x 0.5^1.1 at 50 %; 10 min at 100 % with k = 1 is 20.
    EXPECT_NEAR(atReferenceLoad(40, 25, 1.1), 40 * std::pow(0.5, 1.1), 1e-12);
    EXPECT_NEAR(atReferenceLoad(40, 25, 1.1), 18.661, 1e-3);
    EXPECT_NEAR(atReferenceLoad(10, 100, 1.0), 20.0, 1e-12);
}

TEST(CapacityHealth, PeukertExponentFromDischargesAtDifferentLoads)
{
    struct Case
    {
        const char *what;
        std::vector<BatteryEvent> discharges;
        double exponent;
        bool fitted;
    };
    // A battery of exponent 1.2 fading 0.1 % a day, seen at 25 % and 50 % load over 60 days: with
    // the time term the fade does not leak into the exponent.
    std::vector<BatteryEvent> ageing;
    for (int i = 0; i < 4; ++i) {
        const double load = i % 2 == 0 ? 25.0 : 50.0;
        const double days = 20.0 * i;
        ageing.push_back(lasting(days, 30.0 * std::exp(-0.001 * days) * std::pow(50.0 / load, 1.2), load));
    }
    const Case cases[] = {
        {"one load only", {lasting(0, 60, 40), lasting(10, 58, 40), lasting(20, 57, 40)}, 1.1, false},
        {"loads under 20 % apart", {lasting(0, 60, 40), lasting(10, 52, 44)}, 1.1, false},
        {"60 min at 25 %, 28 min at 50 %: ln(60/28) / ln 2",
         {lasting(0, 60, 25), lasting(1, 28, 50)},
         std::log(60.0 / 28.0) / std::log(2.0),
         true},
        {"an absurd pair is held to 1.6", {lasting(0, 100, 25), lasting(1, 20, 50)}, 1.6, true},
        {"and to 1.0", {lasting(0, 40, 25), lasting(1, 30, 50)}, 1.0, true},
        {"ageing between the loads", ageing, 1.2, true},
    };
    for (const Case &c : cases) {
        const PeukertFit fit = fitPeukert(c.discharges, 1.1);
        EXPECT_EQ(fit.fitted, c.fitted) << c.what;
        EXPECT_NEAR(fit.exponent, c.exponent, 1e-6) << c.what;
    }
}

TEST(CapacityHealth, LatestFiveAgainstTheFirst)
{
    // At 50 % load the reference run time is the run time from full: 20, 19, ... 15 minutes.
    std::vector<BatteryEvent> d;
    for (int i = 0; i < 6; ++i)
        d.push_back(lasting(30.0 * i, 20.0 - i, 50));
    d.insert(d.begin() + 2, discharge(45, 1.0, 50, 100, 95)); // too short: not a point
    const CapacityHealth h = capacityHealth(d, 1.1);
    ASSERT_EQ(h.points.size(), 6u);
    EXPECT_NEAR(h.points[0].health, 1.0, 1e-12);
    EXPECT_NEAR(h.points[5].health, 0.75, 1e-12);
    // Smoothed: (19 + 18 + 17 + 16 + 15) / 5 = 17 against 20.
    ASSERT_TRUE(h.health);
    EXPECT_NEAR(*h.health, 0.85, 1e-12);
    EXPECT_NEAR(*h.referenceMinutes, 17.0, 1e-12);
    EXPECT_FALSE(h.peukert.fitted);

    // Fewer than five: the mean of those there are. None: nothing.
    const CapacityHealth two = capacityHealth({lasting(0, 20, 50), lasting(1, 18, 50)}, 1.1);
    EXPECT_NEAR(*two.health, 0.95, 1e-12);
    EXPECT_FALSE(capacityHealth({discharge(0, 1, 50, 100, 99)}, 1.1).health);

    // Different loads are compared at 50 % with the exponent fitted to them: 20 min at 50 %, 40 at
    // 25 % and 10 at 100 % is an exponent of 1.0 and the same battery each time.
    const CapacityHealth mixed =
        capacityHealth({lasting(0, 20, 50), lasting(1, 40, 25), lasting(2, 10, 100)}, 1.1);
    ASSERT_TRUE(mixed.peukert.fitted);
    EXPECT_NEAR(mixed.peukert.exponent, 1.0, 1e-9);
    for (const HealthPoint &p : mixed.points)
        EXPECT_NEAR(p.health, 1.0, 1e-9);
    // With the default exponent until a second load is seen: 40 min at 25 % is 18.66 min at 50 %.
    const CapacityHealth single = capacityHealth({lasting(0, 40, 25)}, 1.1);
    EXPECT_NEAR(single.points[0].referenceMinutes, 18.661, 1e-3);
}

TEST(ResistanceIndex, SagPerLoadAgainstTheFirst)
{
    struct Case
    {
        const char *what;
        BatteryEvent event;
        std::optional<double> perLoad;
    };
    const Case cases[] = {
        {"1.5 V at 30 %", discharge(0, 1, 30, 100, 99, 1.5), 0.05},
        {"no sag read", discharge(0, 1, 30, 100, 99), std::nullopt},
        {"the voltage rose", discharge(0, 1, 30, 100, 99, -0.2), std::nullopt},
        {"a load under 5 %", discharge(0, 1, 4, 100, 99, 1.5), std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<double> v = sagPerLoad(c.event);
        ASSERT_EQ(v.has_value(), c.perLoad.has_value()) << c.what;
        if (v) {
            EXPECT_NEAR(*v, *c.perLoad, 1e-12) << c.what;
        }
    }
    // Sags of 1.0, 1.1, 1.2, 1.3, 1.4, 1.5 V at 20 %: the last five average 1.3 V, +30 % on the first.
    std::vector<BatteryEvent> d;
    for (int i = 0; i < 6; ++i)
        d.push_back(discharge(i, 1, 20, 100, 99, 1.0 + 0.1 * i));
    const ResistanceIndex r = resistanceIndex(d);
    ASSERT_EQ(r.points.size(), 6u);
    EXPECT_NEAR(r.points[3].index, 1.3, 1e-12);
    EXPECT_NEAR(*r.index, 1.3, 1e-12);
    // The same sag at twice the load is half the resistance.
    EXPECT_NEAR(
        *resistanceIndex({discharge(0, 1, 20, 100, 99, 1.0), discharge(1, 1, 40, 100, 99, 1.0)}).index, 0.75,
        1e-12);
    EXPECT_FALSE(resistanceIndex({}).index);
}

TEST(ResistanceIndex, TheNoLoadPartOfTheSagIsTakenOut)
{
    // 1.8 V fall whatever the load (float to rest voltage) plus 0.02 V per % of load.
    std::vector<BatteryEvent> steady;
    for (int i = 0; i < 3; ++i)
        steady.push_back(discharge(10.0 * i, 1, 20.0 * (i + 1), 100, 99, 1.8 + 0.02 * 20.0 * (i + 1)));
    ResistanceIndex r = resistanceIndex(steady);
    EXPECT_NEAR(r.noLoadSag, 1.8, 1e-9);
    for (const ResistancePoint &p : r.points)
        EXPECT_NEAR(p.voltsPerLoad, 0.02, 1e-9);
    EXPECT_NEAR(*r.index, 1.0, 1e-9); // dividing the whole sag would give 3.0/60 against 2.2/20: 0.45

    // The resistance growing 0.25 % a day while the load swings 20 / 40 %: still 1.8 V, and the index
    // follows the resistance (1.1 at the last, 1.05 over the five).
    std::vector<BatteryEvent> ageing;
    for (int i = 0; i < 5; ++i) {
        const double load = i % 2 == 0 ? 20.0 : 40.0;
        const double perLoad = 0.02 * (1.0 + 0.0025 * 10.0 * i);
        ageing.push_back(discharge(10.0 * i, 1, load, 100, 99, 1.8 + load * perLoad));
    }
    r = resistanceIndex(ageing);
    EXPECT_NEAR(r.noLoadSag, 1.8, 1e-9);
    EXPECT_NEAR(r.points.back().index, 1.1, 1e-9);
    EXPECT_NEAR(*r.index, 1.05, 1e-9);
    // Two loads only, or all at one load: nothing to tell the parts apart, the whole sag counts.
    EXPECT_EQ(resistanceIndex({steady[0], steady[1]}).noLoadSag, 0.0);
}

TEST(BatteryEra, DateChangeStartsTheBaselinesAgain)
{
    const QDateTime firstSeen(QDate(2025, 2, 1), QTime(9, 0));
    const QDateTime changed(QDate(2026, 2, 5), QTime(11, 0));
    std::vector<BatteryEvent> events = {
        lasting(-400, 20, 50),                      // 2024-12-01: before the battery's date
        batteryDate(firstSeen, QDate(2025, 1, 10)), // first seen: not a change
        lasting(-300, 20, 50),
        lasting(-200, 17, 50),
        lasting(-100, 16, 50),
        lasting(386, 18, 50), // 2027-01-26: the old battery still, the new date comes later
    };
    BatteryEra era = currentEra(events);
    ASSERT_TRUE(era.batteryDate);
    EXPECT_EQ(*era.batteryDate, QDate(2025, 1, 10));
    EXPECT_EQ(era.start, QDate(2025, 1, 10).startOfDay());
    EXPECT_EQ(eraDischarges(events, era).size(), 4u);
    EXPECT_NEAR(*capacityHealth(eraDischarges(events, era), 1.1).health, (20 + 17 + 16 + 18) / 4.0 / 20.0,
                1e-12);

    // A new battery: its date was typed in after it was fitted, so its records start at the change.
    events.push_back(batteryDate(changed.addYears(1), QDate(2027, 1, 20)));
    events.push_back(lasting(400, 22, 50));
    events.push_back(lasting(430, 21, 50));
    era = currentEra(events);
    EXPECT_EQ(*era.batteryDate, QDate(2027, 1, 20));
    EXPECT_EQ(era.start, changed.addYears(1));
    const std::vector<BatteryEvent> now = eraDischarges(events, era);
    ASSERT_EQ(now.size(), 2u);
    const CapacityHealth h = capacityHealth(now, 1.1);
    EXPECT_NEAR(h.points.front().health, 1.0, 1e-12); // the new battery is its own baseline
    EXPECT_NEAR(*h.health, 21.5 / 22.0, 1e-12);

    // Never seen: every record counts.
    era = currentEra({lasting(0, 20, 50)});
    EXPECT_FALSE(era.batteryDate);
    EXPECT_FALSE(era.start.isValid());
    EXPECT_TRUE(belongsToEra(lasting(-1000, 20, 50), era));
}

TEST(BatteryEra, UnitBatteryDateReplies)
{
    struct Case
    {
        const char *reply;
        QDate date;
    };
    const Case cases[] = {
        {"11/29/96", QDate(1996, 11, 29)},
        {"03/15/24", QDate(2024, 3, 15)},
        {"15/03/24", QDate(2024, 3, 15)},
        {"1/2/2025", QDate(2025, 1, 2)},
        {" 12/01/69 ", QDate(2069, 12, 1)},
        {"12/01/70", QDate(1970, 12, 1)},
        {"13/13/24", QDate()},
        {"02/30/24", QDate()},
        {"NA", QDate()},
        {"", QDate()},
        {"11-29-96", QDate(1996, 11, 29)},
        {"11/29/96x", QDate()},
    };
    for (const Case &c : cases) {
        const std::optional<QDate> d = parseUnitBatteryDate(QString::fromLatin1(c.reply));
        EXPECT_EQ(d.value_or(QDate()), c.date) << c.reply;
    }
}
