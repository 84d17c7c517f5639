#include "battery/DischargeDetector.h"

#include <gtest/gtest.h>

using namespace kestrel;

namespace {

// A unit model seen step by step: readings and alerts come in at the moment `now` says; the
// monotonic time runs with it, unless the wall clock is stepped.
class Unit
{
public:
    explicit Unit(std::optional<QDate> recorded = std::nullopt) : detector(recorded)
    {
        s.link = LinkPhase::Connected;
        read('l', "208");
        read('u', "253");
        read('Q', "08");
        read('f', "100.0");
        read('B', "27.20");
        read('P', "040.0");
        read('C', "030.0");
        read('L', "230.0");
    }

    // One reply taken into the model, and the detector's step on it.
    std::vector<BatteryEvent> read(char command, const char *raw)
    {
        s.replies[command] = UnitReading{QString::fromLatin1(raw), QString::fromLatin1(raw), now};
        return step();
    }
    std::vector<BatteryEvent> alert(char c)
    {
        ++s.alerts[c];
        return step();
    }
    std::vector<BatteryEvent> step()
    {
        ++s.sequence;
        std::vector<BatteryEvent> got = detector.step(s, moment());
        if (detector.clockStep())
            steps.push_back(*detector.clockStep());
        events.insert(events.end(), got.begin(), got.end());
        return got;
    }
    void after(double seconds)
    {
        const auto ms = static_cast<qint64>(seconds * 1000);
        now = now.addMSecs(ms);
        monotonic += std::chrono::milliseconds(ms);
    }
    // The wall clock set (by hand, by NTP): the monotonic time goes on as it was.
    void stepClock(qint64 seconds) { now = now.addSecs(seconds); }
    Moment moment(qint64 laterSeconds = 0) const
    {
        return Moment{now.addSecs(laterSeconds), monotonic + std::chrono::seconds(laterSeconds)};
    }

    UnitSnapshot s;
    DischargeDetector detector;
    QDateTime now{QDate(2026, 3, 5), QTime(14, 0)};
    std::chrono::milliseconds monotonic{7'000'000};
    std::vector<BatteryEvent> events;
    std::vector<std::chrono::milliseconds> steps; // what clockStep() told, step by step
};

} // namespace

TEST(DischargeDetector, OutageWithItsReadings)
{
    Unit u;
    const QDateTime start = u.now.addSecs(10);
    u.after(10);
    EXPECT_TRUE(u.alert('!').empty());
    EXPECT_TRUE(u.detector.onBattery());
    u.after(1);
    u.read('Q', "10");
    u.after(3);
    u.read('B', "25.60");
    u.after(1);
    u.read('P', "042.0");
    u.after(3);
    u.read('L', "000.0"); // the mains is gone: an outage
    u.after(4);
    u.read('B', "25.50"); // 12 s in: the battery has given charge already, not the sag
    u.after(40);
    u.read('B', "25.10");
    u.after(8);
    u.read('f', "095.0"); // 60 s in
    u.read('C', "031.0");
    u.after(240);
    u.read('f', "080.0"); // 300 s in
    u.read('P', "038.0");
    u.read('B', "24.90");
    u.after(60);
    const std::vector<BatteryEvent> got = u.alert('$'); // 360 s in
    ASSERT_EQ(got.size(), 1u);
    const BatteryEvent &e = got[0];
    EXPECT_EQ(e.kind, BatteryEventKind::Outage);
    EXPECT_EQ(e.time, start);
    EXPECT_NEAR(*e.minutes, 6.0, 1e-9);
    EXPECT_NEAR(*e.load, 40.0, 1e-9);         // the mean of the readings on battery
    EXPECT_NEAR(*e.chargeStart, 100.0, 1e-9); // the last reading before
    // 95 -> 80 over 240 s: carried on for the last 60 s to the end, 76.25.
    EXPECT_NEAR(*e.chargeEnd, 76.25, 1e-9);
    EXPECT_NEAR(*e.voltageStart, 27.2, 1e-9);
    EXPECT_NEAR(*e.voltageEnd, 24.9, 1e-9);
    EXPECT_NEAR(*e.sag, 1.6, 1e-9); // from the first reading on battery
    EXPECT_NEAR(*e.temperature, 31.0, 1e-9);
    EXPECT_TRUE(e.selfTest.isEmpty());
    EXPECT_FALSE(u.detector.onBattery());
}

TEST(DischargeDetector, KindsOfDischarge)
{
    struct Case
    {
        const char *what;
        bool calibrating;
        const char *mains;  // the input voltage read on battery, or none
        const char *result; // a self-test result that comes 30 s after the end, or none
        BatteryEventKind kind;
        double waitAfterEnd; // when the line is written
    };
    const Case cases[] = {
        {"calibration", true, "229.0", nullptr, BatteryEventKind::Calibration, 0},
        {"mains below the transfer point", false, "180.0", nullptr, BatteryEventKind::Outage, 0},
        {"mains above the transfer point", false, "270.0", nullptr, BatteryEventKind::Outage, 0},
        {"mains present and a result", false, "229.0", "BT", BatteryEventKind::SelfTest, 30},
        {"a result without the mains read", false, nullptr, "OK", BatteryEventKind::SelfTest, 30},
        {"mains present and no result", false, "229.0", nullptr, BatteryEventKind::SimulatedFailure, 120},
        {"nothing read about the mains", false, nullptr, nullptr, BatteryEventKind::Outage, 120},
    };
    for (const Case &c : cases) {
        Unit u;
        u.after(5);
        if (c.calibrating)
            u.s.calibrating = 1;
        u.read('Q', c.calibrating ? "01" : "10");
        const QDateTime start = u.now;
        if (c.mains) {
            u.after(4);
            u.read('L', c.mains);
        }
        u.after(6);
        std::vector<BatteryEvent> got = u.read('Q', "08");
        u.s.calibrating = 0;
        const QDateTime end = u.now;
        if (c.waitAfterEnd > 0) {
            EXPECT_TRUE(got.empty()) << c.what << ": waits for a self-test result";
            u.after(c.result ? 30 : 119);
            if (c.result) {
                u.s.selfTestResult = QString::fromLatin1(c.result);
                u.s.selfTestAt = u.now;
            }
            got = u.step();
            if (!c.result) {
                EXPECT_TRUE(got.empty()) << c.what << ": not before two minutes";
                u.after(1);
                got = u.step();
            }
        }
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].kind, c.kind) << c.what;
        EXPECT_EQ(got[0].time, start) << c.what;
        EXPECT_NEAR(*got[0].minutes, start.secsTo(end) / 60.0, 1e-9) << c.what;
        EXPECT_EQ(got[0].selfTest, QString::fromLatin1(c.result ? c.result : "")) << c.what;
    }
}

TEST(DischargeDetector, SelfTestResultOnItsOwn)
{
    Unit u;
    u.after(60);
    u.s.selfTestResult = QStringLiteral(" NG ");
    u.s.selfTestAt = u.now.addSecs(-2);
    const std::vector<BatteryEvent> got = u.step();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, BatteryEventKind::SelfTestResult);
    EXPECT_EQ(got[0].selfTest, QStringLiteral("NG"));
    EXPECT_EQ(got[0].time, u.now.addSecs(-2));
    EXPECT_NEAR(*got[0].temperature, 30.0, 1e-9);
    // The same result seen again is not a new one.
    u.after(5);
    EXPECT_TRUE(u.step().empty());
}

TEST(DischargeDetector, BatteryDateIsRecordedWhenItChanges)
{
    Unit u(QDate(1996, 11, 29));
    EXPECT_TRUE(u.read('x', "11/29/96").empty()); // what battery.csv holds already
    u.after(10);
    EXPECT_TRUE(u.read('x', "NA").empty()); // not a date
    u.after(10);
    std::vector<BatteryEvent> got = u.read('x', "03/01/26");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, BatteryEventKind::BatteryDate);
    EXPECT_EQ(got[0].batteryDate, QDate(2026, 3, 1));
    EXPECT_EQ(got[0].time, u.now);
    u.after(10);
    EXPECT_TRUE(u.read('x', "03/01/26").empty());
    // Never recorded: the first date read is.
    Unit fresh;
    got = fresh.read('x', "11/29/96");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].batteryDate, QDate(1996, 11, 29));
}

TEST(DischargeDetector, AlertsDecideUntilTheStatusIsReadAgain)
{
    Unit u;
    u.s.alerts['!'] = 4; // alerts of the past, counted before the detector looked
    u.s.alerts['$'] = 3;
    u.step();
    EXPECT_FALSE(u.detector.onBattery());
    u.after(5);
    u.alert('!');
    EXPECT_TRUE(u.detector.onBattery());
    // A status register read before the alert does not end it; one read after it does.
    u.after(2);
    u.step();
    EXPECT_TRUE(u.detector.onBattery());
    u.after(2);
    u.read('Q', "08");
    EXPECT_FALSE(u.detector.onBattery());
}

TEST(DischargeDetector, LostLinkAndClosingEndWhereLastSeen)
{
    Unit u;
    u.after(5);
    u.read('Q', "10");
    u.read('L', "000.0");
    const QDateTime start = u.now;
    u.after(90);
    u.read('f', "090.0");
    u.after(1);
    u.s.link = LinkPhase::Lost;
    std::vector<BatteryEvent> got = u.step();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, BatteryEventKind::Outage);
    EXPECT_EQ(got[0].time, start);
    EXPECT_NEAR(*got[0].minutes, 1.5, 1e-9); // to the last moment it was seen on battery

    Unit closing;
    closing.after(5);
    closing.read('Q', "10");
    closing.after(30);
    closing.read('f', "097.0");
    closing.read('B', "25.0"); // 30.0 s in: the last moment a sag is taken
    got = closing.detector.flush(closing.moment(100));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(*got[0].minutes, 0.5, 1e-9);
    EXPECT_NEAR(*got[0].sag, 2.2, 1e-9);
    EXPECT_TRUE(closing.detector.flush(closing.moment()).empty());

    // A first reading on battery later than 30 s gives no sag.
    Unit late;
    late.after(5);
    late.read('Q', "10");
    late.after(31);
    late.read('B', "25.0");
    got = late.detector.flush(late.moment());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].sag);
    EXPECT_NEAR(*got[0].voltageEnd, 25.0, 1e-9);
}

TEST(DischargeDetector, AClockStepChangesNoDuration)
{
    // An outage of 6.5 minutes (or a simulated failure whose self-test result comes 30 s after
    // its end), with the wall clock set once on the way. Its minutes, its charge carried to the
    // end, its readings and its kind stay what they were; the step is told once.
    struct Case
    {
        const char *what;
        int stepAfterMinute; // the step comes after this minute's readings (7: while waiting)
        qint64 stepSeconds;
        bool selfTest; // mains present, and a result 30 s after the end
        bool told;
    };
    const Case cases[] = {
        {"forward an hour mid-outage", 2, 3600, false, true},
        {"back an hour mid-outage", 2, -3600, false, true},
        {"back before the outage began", 0, -7200, false, true},
        {"forward a day at the last reading", 6, 86400, false, true},
        {"NTP's small correction", 3, 1, false, false},
        {"forward while the result is awaited", 7, 3 * 3600, true, true},
        {"back while the result is awaited", 7, -3 * 3600, true, true},
    };
    for (const Case &c : cases) {
        Unit u;
        u.after(5);
        u.read('Q', "10");
        u.read('L', c.selfTest ? "229.0" : "000.0");
        const QDateTime start = u.now;
        for (int minute = 1; minute <= 6; ++minute) {
            if (minute == c.stepAfterMinute + 1)
                u.stepClock(c.stepSeconds);
            u.after(60);
            u.read('f', QByteArray::number(100 - 3 * minute).constData()); // 3 % a minute
            u.read('P', minute <= 3 ? "040.0" : "050.0");
        }
        if (c.stepAfterMinute == 6)
            u.stepClock(c.stepSeconds);
        u.after(30);
        std::vector<BatteryEvent> got = u.read('Q', "08");
        if (c.selfTest) {
            EXPECT_TRUE(got.empty()) << c.what;
            if (c.stepAfterMinute == 7)
                u.stepClock(c.stepSeconds);
            u.after(30);
            u.s.selfTestResult = QStringLiteral("OK");
            u.s.selfTestAt = u.now;
            got = u.step();
        }
        ASSERT_EQ(got.size(), 1u) << c.what;
        const BatteryEvent &e = got[0];
        EXPECT_EQ(e.kind, c.selfTest ? BatteryEventKind::SelfTest : BatteryEventKind::Outage) << c.what;
        EXPECT_EQ(e.time, start) << c.what;
        EXPECT_NEAR(*e.minutes, 6.5, 1e-9) << c.what;
        EXPECT_NEAR(*e.chargeEnd, 100 - 3 * 6.5, 1e-9) << c.what;
        EXPECT_NEAR(*e.load, 45.0, 1e-9) << c.what; // every reading taken in, the step's side too
        if (c.told) {
            ASSERT_EQ(u.steps.size(), 1u) << c.what;
            EXPECT_EQ(u.steps[0], std::chrono::seconds(c.stepSeconds)) << c.what;
        } else {
            EXPECT_TRUE(u.steps.empty()) << c.what;
        }
    }
}
