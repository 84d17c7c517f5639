// What the service tells systemd: READY with the first status line, a status line that follows
// the unit and changes only when it does, and watchdog pings only while the link thread makes
// progress.
#include "monitor/ServiceNotifier.h"

#include "unit/UnitState.h"

#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;
using Clock = ServiceNotifier::Clock;

namespace {

// The common starting state: a connected unit whose line reads OL with 100 %. The cases below
// alter this state instead of building their own, so a changed value here also changes their
// expected texts.
UnitSnapshot connected()
{
    UnitSnapshot s;
    s.link = LinkPhase::Connected;
    s.portName = QStringLiteral("COM1");
    s.device = QStringLiteral("/dev/ttyUSB0");
    s.model = QStringLiteral("SMART-UPS 700");
    s.replies['Q'] = UnitReading{QStringLiteral("08"), {}, {}};
    // 99.5 is expected to show as 100 and, in the low battery case, 12.5 as 12. Both ties go to
    // the even number: rounding half up would give 13 there, and cutting off the fraction would
    // give 99 here.
    s.replies['f'] = UnitReading{QStringLiteral("099.5"), {}, {}};
    return s;
}

TEST(ServiceStatusLine, NamesTheUnitItsPortItsStatusWordsAndItsCharge)
{
    const struct
    {
        const char *what;
        std::function<void(UnitSnapshot &)> change;
        const char *line;
    } cases[] = {
        {"online", [](UnitSnapshot &) {}, "SMART-UPS 700 на COM1 (/dev/ttyUSB0): OL, заряд 100%"},
        {"on battery, low",
         [](UnitSnapshot &s) {
             // "50" yields both OB and LB, while the notifier test further down gets OB alone from
             // "10".
             s.replies['Q'].raw = QStringLiteral("50");
             s.replies['f'].raw = QStringLiteral("012.5");
         },
         "SMART-UPS 700 на COM1 (/dev/ttyUSB0): OB LB, заряд 12%"},
        {"forced shutdown", [](UnitSnapshot &s) { s.forcedShutdown = true; },
         "SMART-UPS 700 на COM1 (/dev/ttyUSB0): FSD OL, заряд 100%"},
        {"nothing read yet",
         [](UnitSnapshot &s) {
             // Without a model the line falls back to the word UPS, and without replies the colon
             // and what follows it are left out.
             s.replies.clear();
             s.model.clear();
         },
         "UPS на COM1 (/dev/ttyUSB0)"},
        {"link lost", [](UnitSnapshot &s) { s.link = LinkPhase::Lost; },
         "SMART-UPS 700 на COM1 (/dev/ttyUSB0): связь потеряна"},
        {"searching", [](UnitSnapshot &s) { s = UnitSnapshot{}; }, "Поиск UPS"},
        {"a line break in the model stays one line",
         [](UnitSnapshot &s) { s.model = QStringLiteral("A\nB"); },
         "A B на COM1 (/dev/ttyUSB0): OL, заряд 100%"},
    };
    for (const auto &c : cases) {
        // A fresh copy for each case, so that no change carries over into the next one.
        UnitSnapshot s = connected();
        c.change(s);
        EXPECT_EQ(serviceStatusLine(s), QString::fromUtf8(c.line)) << c.what;
    }
}

// Records what the notifier passes to its two callbacks, so the tests need no socket and no event
// loop. The callbacks write into the fixture, and members are destroyed in reverse order of
// declaration: notifier stays last so that it goes before the unit it watches and the lists it
// fills.
class ServiceNotifierTest : public ::testing::Test
{
protected:
    // Called by the tests themselves because the watchdog time is given at construction; zero
    // means no watchdog. Progress is passed as a function, so a test can move the link's last step
    // afterwards by assigning to the field.
    void make(std::chrono::microseconds watchdog)
    {
        notifier = std::make_unique<ServiceNotifier>(
            unit, [this](const QByteArray &state) { sent << state; },
            [this](const QString &text) { said << text; }, watchdog, [this] { return progress; });
    }

    // Counts entries that equal the ping exactly; a ping joined to another line in one message
    // would not be counted.
    int pings() const { return static_cast<int>(sent.count("WATCHDOG=1")); }

    UnitState unit;
    QList<QByteArray> sent;
    QStringList said;
    Clock::time_point progress = Clock::now();
    std::unique_ptr<ServiceNotifier> notifier;
};

TEST_F(ServiceNotifierTest, ReadyCarriesTheStatusAndTheStatusIsSentOnlyWhenItChanges)
{
    make(0us);
    unit.update([](UnitSnapshot &s) { s = connected(); });
    EXPECT_TRUE(sent.isEmpty()) << "nothing before READY";
    notifier->ready();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(
        sent[0],
        QStringLiteral("READY=1\nSTATUS=SMART-UPS 700 на COM1 (/dev/ttyUSB0): OL, заряд 100%").toUtf8());

    // A reading that leaves the line as it is sends nothing; a change of status sends one line.
    unit.update([](UnitSnapshot &s) { s.replies['L'] = UnitReading{QStringLiteral("230.1"), {}, {}}; });
    // 99.5 and 100.0 both show as 100 %, so the reading changes and the line does not.
    unit.update([](UnitSnapshot &s) { s.replies['f'].raw = QStringLiteral("100.0"); });
    EXPECT_EQ(sent.size(), 1);
    unit.update([](UnitSnapshot &s) { s.replies['Q'].raw = QStringLiteral("10"); });
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1],
              QStringLiteral("STATUS=SMART-UPS 700 на COM1 (/dev/ttyUSB0): OB, заряд 100%").toUtf8());
    unit.update([](UnitSnapshot &s) { s.link = LinkPhase::Lost; });
    ASSERT_EQ(sent.size(), 3);
    EXPECT_TRUE(sent[2].endsWith(QStringLiteral("связь потеряна").toUtf8()));

    notifier->stopping();
    EXPECT_EQ(sent.back(), QByteArray("STOPPING=1"));
    // The last status was the lost link, so this change alters the line and would send a STATUS if
    // the notifier were not stopping.
    unit.update([](UnitSnapshot &s) { s.link = LinkPhase::Connected; });
    EXPECT_EQ(sent.back(), QByteArray("STOPPING=1")) << "nothing after STOPPING";
    EXPECT_EQ(pings(), 0) << "no watchdog asked for, no pings";
}

TEST_F(ServiceNotifierTest, TheWindowIsAThirdOfTheWatchdogAtMostTenSeconds)
{
    // A third of 30 s is 10 s; a third of 60 s would be 20 s and is cut to 10 s; 3 s gives 1 s.
    // The turn is a quarter, 30 s / 4 = 7.5 s, shorter than the window.
    EXPECT_EQ(ServiceNotifier::progressWindow(30s), 10s);
    EXPECT_EQ(ServiceNotifier::progressWindow(60s), 10s);
    EXPECT_EQ(ServiceNotifier::progressWindow(3s), 1s);
    EXPECT_EQ(ServiceNotifier::turnInterval(30s), 7500ms);
}

// WatchdogSec=30: a ping at each turn while the link made progress within the last 10 s; none
// once it has not, with one message; one message again when progress comes back.
TEST_F(ServiceNotifierTest, PingsOnlyWhileTheLinkMakesProgress)
{
    make(30s);
    notifier->ready();
    EXPECT_EQ(pings(), 1) << "the start counts as progress";
    const Clock::time_point t0 = Clock::now() + 1h; // later than the start, so the start's credit is spent
    const struct
    {
        std::chrono::milliseconds progressAgo;
        bool ping;
    } turns[] = {
        {0ms, true},  {5s, true}, {10s, true}, {10001ms, false},
        {25s, false}, {2s, true}, {9s, true},  {11s, false},
    };
    // Starts at the one ping that ready() sent; the five turns marked true bring it to 6.
    int expected = pings();
    for (const auto &t : turns) {
        // Nothing sleeps here: t0 stays put and the age of the last step is set by moving progress
        // back from it. The limit is inclusive, so 10 s still pings and 10001 ms does not.
        progress = t0 - t.progressAgo;
        notifier->watchdogTurn(t0);
        expected += t.ping ? 1 : 0;
        EXPECT_EQ(pings(), expected) << t.progressAgo.count() << " ms since the link's last step";
    }
    // Messages mark changes, not turns: 10001 ms stops the pings (first), 25 s adds nothing, 2 s
    // brings them back (second), 9 s adds nothing and 11 s stops them again (third).
    ASSERT_EQ(said.size(), 3) << said.join('\n').toStdString();
    EXPECT_TRUE(said[0].contains(QStringLiteral("не продвигается 10 с"))) << said[0].toStdString();
    EXPECT_TRUE(said[1].contains(QStringLiteral("снова работает"))) << said[1].toStdString();

    notifier->stopping();
    // Progress is as fresh as it can be, so stopping is the one reason left for the missing ping.
    progress = t0;
    notifier->watchdogTurn(t0);
    EXPECT_EQ(pings(), expected) << "no pings while stopping";
}

} // namespace
