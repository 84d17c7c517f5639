// What `kestrel --kill-power` sends and when it gives up, in-process against simulated units.
#include "power/KillPower.h"

#include "PowerFixture.h"
#include "common/WorkingFolderLock.h"

#include <gtest/gtest.h>

using namespace kestrel;
using namespace kestrel::power;
using namespace std::chrono_literals;
using kestrel::test::PowerFolder;

namespace {

struct Outcome
{
    int status = -1;
    QStringList said;
    std::chrono::milliseconds took{0};
};

Outcome runKillPower(const PowerFolder &folder, bool dryRun = false, bool force = false)
{
    KillPowerRequest request;
    request.workDir = folder.path();
    request.dryRun = dryRun;
    request.force = force;
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    outcome.status = killPower(request, [&](const QString &line) { outcome.said << line; });
    outcome.took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return outcome;
}

std::string text(const Outcome &o)
{
    return o.said.join(QLatin1Char('\n')).toStdString();
}

// One row of the decision table: how the unit stands and takes each command, what goes out.
struct Row
{
    const char *name;
    bool onBattery;
    sim::CommandAnswer s;
    sim::CommandAnswer at;
    sim::CommandAnswer k;
    QByteArray sent; // after "Y" and "Q"
    int status;
    const char *q = nullptr; // the unit's status, when not what its mains make it
};

// Named, so the test's listing shows the row and not its bytes.
void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.name;
}

class DecisionTable : public ::testing::TestWithParam<Row>
{
};

using A = sim::CommandAnswer;

// After a confirmation the delays are read: "p", "r", "e".
const Row kRows[] = {
    {"battery_S_confirmed", true, A::Normal, A::Normal, A::Normal, "Spre", kConfirmed},
    {"battery_S_refused_at_confirmed", true, A::Refused, A::Normal, A::Normal, "S@000pre", kConfirmed},
    {"battery_S_unanswered_at_confirmed", true, A::Silent, A::Normal, A::Normal, "S@000pre", kConfirmed},
    {"battery_S_refused_at_unanswered_K_pair", true, A::Refused, A::Silent, A::Normal, "S@000KKpre",
     kConfirmed},
    {"battery_everything_refused", true, A::Refused, A::Refused, A::Refused, "S@000KK", kRefused},
    {"battery_nothing_answered", true, A::Silent, A::Silent, A::Silent, "S@000KK", kNoUnit},
    // On line and on battery at once (0x18, in the middle of a transfer): on battery.
    {"both_status_bits_S", true, A::Normal, A::Normal, A::Normal, "Spre", kConfirmed, "18"},
    {"both_status_bits_and_low_battery_S", true, A::Normal, A::Normal, A::Normal, "Spre", kConfirmed, "58"},
    {"mains_at_confirmed", false, A::Normal, A::Normal, A::Normal, "@000pre", kConfirmed},
    {"mains_with_replace_battery_at_confirmed", false, A::Normal, A::Normal, A::Normal, "@000pre", kConfirmed,
     "88"},
    // On mains the "K" pair is never sent: it would keep the output off while the mains are there.
    {"mains_at_refused_no_K_pair", false, A::Normal, A::Refused, A::Normal, "@000", kRefused},
    {"mains_at_unanswered_no_K_pair", false, A::Normal, A::Silent, A::Normal, "@000", kNoUnit},
};

TEST_P(DecisionTable, SendsWhatTheUnitTakes)
{
    const Row &row = GetParam();
    PowerFolder folder;
    ASSERT_TRUE(folder.started);
    folder.ups->setMains(!row.onBattery);
    folder.ups->setCommandAnswer('S', row.s);
    folder.ups->setCommandAnswer('@', row.at);
    folder.ups->setCommandAnswer('K', row.k);
    if (row.q)
        folder.ups->setReply('Q', row.q);
    const Outcome outcome = runKillPower(folder);
    EXPECT_EQ(outcome.status, row.status) << text(outcome);
    ASSERT_TRUE(folder.ups->waitForReceived(static_cast<int>(2 + row.sent.size()), 2000));
    EXPECT_EQ(folder.received(), "YQ" + row.sent) << text(outcome);
    // The unit's own word: its output turns off exactly when a command was confirmed.
    EXPECT_EQ(folder.ups->output() == sim::OutputState::TurningOff, row.status == kConfirmed);
    EXPECT_LT(outcome.took, 14s);
    // Each step is told: what was sent and what came back.
    EXPECT_TRUE(outcome.said.filter(QStringLiteral("Q -> ")).size() == 1) << text(outcome);
    if (!row.onBattery && row.status != kConfirmed) {
        // One line says why nothing more was tried, and it is the last.
        EXPECT_EQ(outcome.said.filter(QStringLiteral("пара K не посылается")).size(), 1) << text(outcome);
        EXPECT_TRUE(outcome.said.last().contains(QStringLiteral("от сети"))) << text(outcome);
    }
    if (row.sent.contains('K')) {
        // The pair, 2 s apart from write to write.
        std::vector<sim::SimClock::time_point> ks;
        for (const sim::LoggedByte &b : folder.ups->log()) {
            if (b.fromHost && b.byte == 'K')
                ks.push_back(b.when);
        }
        ASSERT_EQ(ks.size(), 2u);
        EXPECT_GE(ks[1] - ks[0], 1950ms);
        EXPECT_LE(ks[1] - ks[0], 2300ms);
    }
}

INSTANTIATE_TEST_SUITE_P(KillPower, DecisionTable, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

// A unit before the third generation confirms "@000" with "*": taken as confirmed, so no "K"
// pair follows (the pair would keep the machines off when the mains return).
TEST(KillPower, AnOlderUnitsStarConfirmsTheReturn)
{
    sim::SimOptions options = PowerFolder::quickOptions();
    options.vReply = "GQD"; // second generation
    PowerFolder folder(options);
    ASSERT_TRUE(folder.started);
    folder.ups->setMains(true);
    const Outcome outcome = runKillPower(folder);
    EXPECT_EQ(outcome.status, kConfirmed) << text(outcome);
    ASSERT_TRUE(folder.ups->waitForReceived(9, 2000));
    EXPECT_EQ(folder.received(), "YQ@000pre") << text(outcome);
    EXPECT_EQ(folder.ups->output(), sim::OutputState::TurningOff);
    EXPECT_EQ(outcome.said.filter(QStringLiteral("@000 -> *")).size(), 1) << text(outcome);
}

TEST(KillPower, NoUnitAnsweringIsStatusOne)
{
    PowerFolder folder;
    ASSERT_TRUE(folder.started);
    folder.ups->setFault(sim::Fault::Silent);
    const Outcome outcome = runKillPower(folder);
    EXPECT_EQ(outcome.status, kNoUnit) << text(outcome);
    EXPECT_EQ(folder.received(), "Y") << "only asked whether a unit is there";
    EXPECT_TRUE(outcome.said.last().contains(QStringLiteral("ИБП не найден"))) << text(outcome);
}

TEST(KillPower, WithoutTheFlagNothingIsSentUnlessForced)
{
    PowerFolder folder;
    ASSERT_TRUE(folder.started);
    folder.ups->setMains(false);
    folder.setFlag(false);
    Outcome outcome = runKillPower(folder);
    EXPECT_EQ(outcome.status, kConfirmed);
    ASSERT_EQ(outcome.said.size(), 1) << text(outcome);
    EXPECT_TRUE(outcome.said[0].contains(folder.flagPath())) << "says which flag it looked for";
    EXPECT_LT(outcome.took, 500ms) << "no port was opened";
    EXPECT_TRUE(folder.received().isEmpty());

    outcome = runKillPower(folder, false, true);
    EXPECT_EQ(outcome.status, kConfirmed) << text(outcome);
    EXPECT_EQ(folder.received(), "YQSpre");
}

TEST(KillPower, TheFlagDefaultsToUpsmonsOwn)
{
    PowerFolder folder;
    ASSERT_TRUE(folder.started);
    QFile::remove(folder.file(QStringLiteral("server.ini")));
    if (QFile::exists(QStringLiteral("/etc/killpower")))
        GTEST_SKIP() << "/etc/killpower exists on this machine";
    const Outcome outcome = runKillPower(folder);
    EXPECT_EQ(outcome.status, kConfirmed);
    EXPECT_TRUE(outcome.said.join(' ').contains(QStringLiteral("/etc/killpower"))) << text(outcome);
    EXPECT_TRUE(folder.received().isEmpty());
}

TEST(KillPower, DryRunNamesTheCommandAndSendsNoneOfThem)
{
    for (const bool onBattery : {true, false}) {
        PowerFolder folder;
        ASSERT_TRUE(folder.started);
        folder.ups->setMains(!onBattery);
        const Outcome outcome = runKillPower(folder, true);
        EXPECT_EQ(outcome.status, kConfirmed) << text(outcome);
        EXPECT_EQ(folder.received(), "YQpre") << text(outcome);
        EXPECT_EQ(folder.ups->output(), sim::OutputState::On);
        const QString would = onBattery ? QStringLiteral("команда S") : QStringLiteral("команда @000");
        EXPECT_EQ(outcome.said.filter(would).size(), 1) << text(outcome);
        // The delays the unit has, in its own figures.
        EXPECT_EQ(outcome.said.filter(QStringLiteral("задержка выключения (p -> 20 с)")).size(), 1)
            << text(outcome);
    }
}

// The port where the monitoring last found the unit comes first; COM1 and COM2 only after it.
TEST(KillPower, GoesToThePortLastFoundFirst)
{
    PowerFolder folder;
    ASSERT_TRUE(folder.started);
    sim::SimulatedUps elsewhere(PowerFolder::quickOptions());
    ASSERT_TRUE(elsewhere.start());
    elsewhere.setMains(false);
    folder.write(QStringLiteral("lastport.ini"),
                 QFile::encodeName(QStringLiteral("COM3=%1\r\n").arg(elsewhere.devicePath())));
    const Outcome outcome = runKillPower(folder);
    EXPECT_EQ(outcome.status, kConfirmed) << text(outcome);
    EXPECT_EQ(elsewhere.received(), "YQSpre");
    EXPECT_TRUE(folder.received().isEmpty()) << "COM1 was not needed";
    EXPECT_TRUE(outcome.said[1].startsWith(QStringLiteral("COM3 (") + elsewhere.devicePath()))
        << text(outcome);

    // Gone from there: the search goes on with COM1.
    elsewhere.stop();
    folder.ups->setMains(false);
    const Outcome again = runKillPower(folder);
    EXPECT_EQ(again.status, kConfirmed) << text(again);
    EXPECT_EQ(folder.received(), "YQSpre");
}

TEST(KillPower, RefusesWhileAnotherKestrelHoldsTheFolder)
{
    PowerFolder folder;
    ASSERT_TRUE(folder.started);
    files::WorkingFolderLock lock(folder.path());
    ASSERT_EQ(lock.take(), files::WorkingFolderLock::Outcome::Taken);
    const Outcome outcome = runKillPower(folder);
    EXPECT_EQ(outcome.status, kNoUnit);
    EXPECT_EQ(outcome.said.filter(QStringLiteral("другой запущенный Kestrel")).size(), 1) << text(outcome);
    EXPECT_TRUE(folder.received().isEmpty());
}

// Every step's worst case counts against the limit: a slow search leaves the last steps out
// rather than running past it.
TEST(KillPower, StepsThatWouldPassTheLimitAreLeftOut)
{
    PowerFolder folder;
    ASSERT_TRUE(folder.started);
    folder.ups->setMains(false);
    folder.ups->setCommandAnswer('S', sim::CommandAnswer::Silent);
    KillPowerRequest request;
    request.workDir = folder.path();
    // Found after about 0.35 s (the port settles 250 ms after opening), "Q" by 0.45 s: an
    // unanswered "S" (1.4 s at worst) still fits, and ends at about 1.75 s; then neither "@000"
    // (1.4 s) nor the pair does.
    request.limit = 2500ms;
    QStringList said;
    const auto start = std::chrono::steady_clock::now();
    const int status = killPower(request, [&](const QString &line) { said << line; });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_EQ(status, kNoUnit) << said.join('\n').toStdString();
    EXPECT_EQ(folder.received(), "YQS");
    EXPECT_EQ(said.filter(QStringLiteral("время вышло")).size(), 2) << said.join('\n').toStdString();
}

} // namespace
