// The simulated unit's aged battery (kestrel-upssim --battery-age): its own physics, and how the unit
// model answers with it. Times are passed in, so nothing here waits.
#include "sim/SimulatedBattery.h"

#include "sim/BatteryAgeing.h"
#include "sim/UnitModel.h"

#include <gtest/gtest.h>

namespace kestrel::sim {
namespace {

using namespace std::chrono_literals;

double number(const std::optional<QByteArray> &reply)
{
    return reply ? reply->left(reply->indexOf(':') < 0 ? reply->size() : reply->indexOf(':')).toDouble() : -1;
}

} // namespace

TEST(BatteryAgeing, HeatFadesAndTheLoadShortensAsPhysicsSays)
{
    BatteryAgeing cool({}, 7);
    BatteryAgeing hot({}, 7);
    for (int day = 0; day < 365; ++day) {
        cool.age(24, 25);
        hot.age(24, 35);
    }
    // A year at 25 °C loses a quarter of the way to 80 % on a 4-year life (the scatter averages out);
    // 10 °C more roughly doubles it (Arrhenius, 60 kJ/mol: x 2.2).
    EXPECT_NEAR(1.0 - cool.capacity(), 0.05, 0.01);
    EXPECT_NEAR((1.0 - hot.capacity()) / (1.0 - cool.capacity()), 2.2, 0.4);
    EXPECT_GT(hot.resistanceOhms(), cool.resistanceOhms());
    EXPECT_GT(cool.resistanceOhms(), BatteryAgeingParameters{}.newResistanceOhms);
    // Peukert: twice the load, less than half the time; the run time follows the capacity.
    const BatteryAgeing fresh;
    EXPECT_NEAR(fresh.runtimeMinutes(50), 18.0, 1e-9);
    EXPECT_LT(fresh.runtimeMinutes(100), 9.0);
    EXPECT_NEAR(cool.runtimeMinutes(50), 18.0 * cool.capacity(), 1e-9);
    // On battery the voltage is below the float voltage, the more so under load and when emptier.
    EXPECT_GT(fresh.floatVolts(), fresh.terminalVolts(1.0, 10));
    EXPECT_GT(fresh.terminalVolts(1.0, 10), fresh.terminalVolts(1.0, 60));
    EXPECT_GT(fresh.terminalVolts(1.0, 40), fresh.terminalVolts(0.3, 40));
}

TEST(SimulatedBattery, TheUnitRunsOnItsAgedBattery)
{
    const auto on = SimClock::now();
    SimOptions options;
    options.batteryFitted = QDate::currentDate().addMonths(-24);
    UnitModel unit(options, on);
    ASSERT_NE(unit.battery(), nullptr);
    const auto at = [&](auto offset) { return on + offset; };
    ASSERT_EQ(unit.handle('Y', at(0ms)), QByteArray("SM"));
    EXPECT_EQ(unit.handle('x', at(10ms)),
              options.batteryFitted.toString(QStringLiteral("MM/dd/yy")).toLatin1());
    EXPECT_EQ(unit.handle('f', at(20ms)), QByteArray("100.0"));
    EXPECT_EQ(unit.handle('B', at(30ms)), QByteArray("27.24")); // floating on mains
    EXPECT_EQ(unit.handle('Q', at(40ms)), QByteArray("08"));
    EXPECT_LT(unit.battery()->physics().capacity(), 0.97); // two years at 32 °C in the mean

    // A mains failure sent from outside ("!"): on battery, no mains, the charge falls at the pace
    // of the faded capacity.
    unit.unsolicitedSent("!", at(1s));
    EXPECT_EQ(unit.handle('Q', at(1100ms)), QByteArray("10"));
    EXPECT_EQ(unit.handle('L', at(1200ms)), QByteArray("000.0"));
    const double load = unit.reply('P').toDouble();
    const double runtime = unit.battery()->physics().runtimeMinutes(load);
    const double charge = number(unit.handle('f', at(61s)));
    EXPECT_NEAR(100.0 - charge, 100.0 / runtime, 0.1); // one minute's worth
    EXPECT_LT(number(unit.handle('B', at(62s))), 26.0);
    unit.unsolicitedSent("$", at(70s));
    EXPECT_EQ(unit.handle('Q', at(71s)), QByteArray("08"));
    EXPECT_NE(unit.handle('L', at(72s)), QByteArray("000.0"));

    // "U": on battery with the mains still there.
    EXPECT_EQ(unit.handle('U', at(80s)), QByteArray("OK"));
    unit.takeDueAlerts(at(81s));
    EXPECT_EQ(unit.handle('Q', at(82s)), QByteArray("10"));
    EXPECT_NE(unit.handle('L', at(83s)), QByteArray("000.0"));
}

TEST(SimulatedBattery, AWornBatteryFailsItsSelfTest)
{
    const auto on = SimClock::now();
    for (const auto &[months, result] : {std::pair{6, "OK"}, std::pair{180, "BT"}}) {
        SimOptions options;
        options.batteryAgeMonths = months;
        UnitModel unit(options, on);
        ASSERT_EQ(unit.handle('Y', on), QByteArray("SM"));
        EXPECT_EQ(unit.handle('W', on + 10ms), QByteArray("OK"));
        EXPECT_EQ(unit.handle('Q', on + 20ms), QByteArray("10")) << months; // the test runs on battery
        EXPECT_TRUE(unit.takeDueAlerts(on + 9s).isEmpty());                 // and ends without an alert
        EXPECT_EQ(unit.handle('X', on + 10s), QByteArray(result)) << months;
        // A failed test raises the replace-battery bit.
        EXPECT_EQ(unit.handle('Q', on + 11s), QByteArray(std::string(result) == "BT" ? "88" : "08"))
            << months;
    }
    // Without --battery-age nothing of this: the fixed replies.
    UnitModel plain(SimOptions{}, on);
    EXPECT_EQ(plain.battery(), nullptr);
    plain.handle('Y', on);
    EXPECT_EQ(plain.handle('x', on), QByteArray("11/29/96"));
    plain.unsolicitedSent("!", on);
    EXPECT_EQ(plain.handle('Q', on), QByteArray("08"));
}

} // namespace kestrel::sim
