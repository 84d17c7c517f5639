// The unit's commands asked for over the NUT protocol, run by the real window against the
// simulated unit on a pseudo-terminal: the same bytes as the window's own buttons.
#include "support/GuiNutClient.h"
#include "support/GuiWait.h"
#include "support/UnitWindow.h"
#include "support/WorkingWindow.h"
#include "ui/Form1Layout.h"

#include <QPushButton>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

using test::GuiLineClient;
using test::hostText;

using test::freeLoopbackPort;

// Gives each test a polling window with its network server on a free local port, and a client that
// is logged in with tracking switched on. Members are destroyed in reverse order, so the client
// goes before the window it talks to.
class RemoteActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        port = freeLoopbackPort();
        ASSERT_NE(port, 0);
        // nutExtra sits between the listen line and the blank line, so what it holds still belongs
        // to [nut]; left empty it adds just a blank line.
        const QByteArray ini = "[nut]\nlisten = 127.0.0.1:" + QByteArray::number(port) + '\n' + nutExtra +
                               "\n[user admin]\npassword = s3cret-pw\ninstcmds = all\n";
        w = std::make_unique<WorkingWindow>(sim::SimOptions{}, ini);
        ASSERT_TRUE(w->waitUntilPolling());
        client = std::make_unique<GuiLineClient>(port);
        ASSERT_EQ(client->ask("USERNAME admin"), "OK");
        ASSERT_EQ(client->ask("PASSWORD s3cret-pw"), "OK");
        // With tracking on, an accepted command is answered with "OK TRACKING " and an id, and its
        // result is asked for later with that id.
        ASSERT_EQ(client->ask("SET TRACKING ON"), "OK");
    }
    ui::Form1Layout &form() { return w->window->ui; }
    bool waitUntilIdle()
    {
        // Idle takes both conditions: polling alone is not enough, since it also runs during a
        // calibration, while the pages are still disabled.
        return waitFor([&] { return form().Page->isEnabled() && w->window->SThread().Polling == 1; }, 10s);
    }

    // Runs a command with tracking to its end; the bytes the window sent for it.
    QByteArray runTracked(const QByteArray &command, const char *outcome = "SUCCESS")
    {
        // A position in the whole log; hostText() later returns what was added behind it. Polling
        // bytes are mixed in, so callers count or pick out the characters they look for.
        const std::size_t before = w->hostBytes().size();
        const QByteArray accepted = client->ask("INSTCMD kestrel " + command);
        EXPECT_TRUE(accepted.startsWith("OK TRACKING ")) << accepted.toStdString();
        EXPECT_EQ(client->outcome(accepted), outcome) << command.toStdString();
        EXPECT_TRUE(waitUntilIdle());
        return hostText(*w, before);
    }

    QByteArray nutExtra; // more lines of [nut]
    quint16 port = 0;
    std::unique_ptr<WorkingWindow> w;
    std::unique_ptr<GuiLineClient> client;
};

} // namespace

TEST_F(RemoteActionsTest, EachTestCommandSendsTheByteOfItsButtonAndIsShownAsTheWindowsOwn)
{
    struct Case
    {
        const char *command;
        QPushButton *button; // the window's own action for the same thing
        char byte;
    };
    const Case cases[] = {{"test.panel.start", form().TestButton1, 'A'},
                          {"test.failure.start", form().TestButton2, 'U'},
                          {"test.battery.start", form().TestButton3, 'W'}};
    // The simulated failure runs the unit on its battery for a while, and a test needs the mains.
    const auto backOnMains = [&] {
        return waitFor(
            [&] { return client->ask("GET VAR kestrel ups.status") == "VAR kestrel ups.status \"OL\""; },
            15s);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(backOnMains());
        // The window's button first: what it sends.
        std::size_t before = w->hostBytes().size();
        c.button->click();
        ASSERT_TRUE(waitFor([&] { return hostText(*w, before).contains(c.byte); }, 10s));
        ASSERT_TRUE(waitUntilIdle());
        const QByteArray byButton = hostText(*w, before);

        // Then over the network, with tracking.
        ASSERT_TRUE(waitFor([&] { return w->window->SThread().Polling == 1; }, 5s));
        ASSERT_TRUE(backOnMains());
        before = w->hostBytes().size();
        const QByteArray accepted = client->ask(QByteArray("INSTCMD kestrel ") + c.command);
        ASSERT_TRUE(accepted.startsWith("OK TRACKING ")) << accepted.toStdString();
        // Checked right after the answer and without a wait: the action has to be under way by the
        // time the client is told OK.
        EXPECT_FALSE(form().Page->isEnabled()) << "the pages are out of reach while it runs";
        // A second command meanwhile is refused.
        EXPECT_EQ(client->ask("INSTCMD kestrel test.panel.start"), "ERR INSTCMD-FAILED");
        // Twelve characters are the length of "OK TRACKING "; the id is the rest.
        const QByteArray id = accepted.mid(12);
        ASSERT_TRUE(waitFor([&] { return client->ask("GET TRACKING " + id) == "SUCCESS"; }, 10s));
        ASSERT_TRUE(waitUntilIdle());
        const QByteArray byNetwork = hostText(*w, before);
        EXPECT_EQ(byNetwork.count(c.byte), 1) << byNetwork.toStdString();
        EXPECT_EQ(byButton.count(c.byte), 1) << byButton.toStdString();
        const QString line =
            QStringLiteral("Команда по сети от admin@127.0.0.1: ") + QString::fromUtf8(c.command);
        // In the first case the refused second command has the same name, so a count of one also
        // shows that a refused request does not write this line.
        EXPECT_EQ(w->errorLines().filter(line).size(), 1) << w->errorLines().join('|').toStdString();
        EXPECT_TRUE(waitFor([&] { return w->report().contains(line); }, 5s));
        // Polling comes back afterwards.
        before = w->hostBytes().size();
        // At least three new bytes are asked for, so that polling is seen to go on and a single
        // late byte does not pass for it.
        EXPECT_TRUE(waitFor([&] { return w->hostBytes().size() > before + 2; }, 5s));
    }
}

TEST_F(RemoteActionsTest, CalibrationStartsAndStopsWithDAsTheButtonsDo)
{
    ASSERT_TRUE(waitFor([&] { return form().KalibButton1->isEnabled(); }, 10s));
    EXPECT_EQ(client->ask("INSTCMD kestrel calibrate.stop"), "ERR INSTCMD-FAILED") << "none runs";
    const std::size_t before = w->hostBytes().size();
    const QByteArray accepted = client->ask("INSTCMD kestrel calibrate.start");
    ASSERT_TRUE(accepted.startsWith("OK TRACKING ")) << accepted.toStdString();
    // The stop is refused while the start is still on its way, and taken once it has ended.
    ASSERT_TRUE(waitFor([&] { return client->ask("GET TRACKING " + accepted.mid(12)) == "SUCCESS"; }, 10s));
    ASSERT_TRUE(waitFor([&] { return w->ups->calibrating(); }, 10s));
    // waitUntilIdle() cannot be used here: polling resumes during the calibration, but the pages
    // stay disabled until it is stopped.
    ASSERT_TRUE(waitFor([&] { return w->window->SThread().Polling == 1; }, 5s));
    EXPECT_TRUE(form().PCancel->isVisible()) << "the window shows the calibration as its own";
    EXPECT_FALSE(form().Page->isEnabled());
    EXPECT_EQ(client->ask("INSTCMD kestrel test.battery.start"), "ERR INSTCMD-FAILED");
    ASSERT_TRUE(client->ask("INSTCMD kestrel calibrate.stop").startsWith("OK TRACKING "));
    ASSERT_TRUE(waitFor([&] { return !w->ups->calibrating(); }, 10s));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(form().PCancel->isVisible());
    // The unit takes the same byte to start and to stop, so one "D" from each command makes two;
    // the stop refused at the beginning came before `before` was taken and is outside the count.
    EXPECT_EQ(hostText(*w, before).count('D'), 2);
}

TEST_F(RemoteActionsTest, AWindowActionUnderWayRefusesTheCommand)
{
    // A window action under way.
    const std::size_t before = w->hostBytes().size();
    form().TestButton3->click();
    EXPECT_EQ(client->ask("INSTCMD kestrel test.panel.start"), "ERR INSTCMD-FAILED");
    ASSERT_TRUE(waitUntilIdle());
    // The log tells the two apart: "W" belongs to the button, so an "A" could only have come from
    // the refused command.
    EXPECT_EQ(hostText(*w, before).count('A'), 0);
    EXPECT_EQ(w->errorLines().filter(QStringLiteral("Команда по сети")).size(), 0);
    EXPECT_EQ(w->errorLines().filter(QStringLiteral("выполняется другое действие")).size(), 1);
}

// The turning-off commands among what the window sent, in their order: polling sends none of them.
QByteArray turningOffBytes(const QByteArray &sent)
{
    QByteArray out;
    for (qsizetype i = 0; i < sent.size(); ++i) {
        // All four characters have to match; a shorter rest or a lone "@" is passed over. The
        // added 3 and the loop's own step move past the match, so "xS@000y" yields "S@000".
        if (sent.mid(i, 4) == "@000") {
            out += "@000";
            i += 3;
        } else if (QByteArrayView("SK\x7F").contains(sent[i])) {
            out += sent[i];
        }
    }
    return out;
}

class RemoteActionsPowerTest : public RemoteActionsTest
{
protected:
    void SetUp() override
    {
        // Must be set before the base SetUp(), which builds the settings text from it and starts
        // the window.
        nutExtra = "power_commands = true";
        RemoteActionsTest::SetUp();
    }
};

TEST_F(RemoteActionsPowerTest, EachTurningOffCommandSendsItsBytesAndTheUnitsOkIsTracked)
{
    using sim::CommandAnswer;
    using sim::OutputState;
    struct Case
    {
        const char *why;
        bool mains;
        // Set per case because it decides the path of shutdown.return: on battery a refused S is
        // followed by @000, while a confirmed S ends it.
        CommandAnswer answerToS;
        const char *command;
        QByteArray sent;    // the turning-off bytes in their order (polling sends none of them)
        OutputState output; // the unit's output once the unit confirmed
    };
    const QByteArray del(1, '\x7F');
    // The cases share one window and one unit and depend on their order: each turning-off is
    // followed by a shutdown.stop that brings the output back on for the next.
    const Case cases[] = {
        {"on mains: the unit refuses S, so @000", true, CommandAnswer::Normal, "shutdown.return", "@000",
         OutputState::TurningOff},
        {"a pending turning-off cancelled", true, CommandAnswer::Normal, "shutdown.stop", del,
         OutputState::On},
        {"on battery: S", false, CommandAnswer::Normal, "shutdown.return", "S", OutputState::TurningOff},
        {"cancelled again", false, CommandAnswer::Normal, "shutdown.stop", del, OutputState::On},
        {"S refused on battery (the mains came back): @000", false, CommandAnswer::Refused, "shutdown.return",
         "S@000", OutputState::TurningOff},
        {"cancelled", false, CommandAnswer::Normal, "shutdown.stop", del, OutputState::On},
        {"for good: the K pair", true, CommandAnswer::Normal, "shutdown.stayoff", "KK",
         OutputState::TurningOff},
        {"cancelled last", true, CommandAnswer::Normal, "shutdown.stop", del, OutputState::On},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        w->ups->setMains(c.mains);
        w->ups->setCommandAnswer('S', c.answerToS);
        ASSERT_TRUE(waitUntilIdle());
        const QString line = QStringLiteral("Команда по сети от admin@127.0.0.1: ") + c.command;
        // shutdown.return and shutdown.stop come up several times in the table, so the line is
        // counted as one more than before, not as one.
        const qsizetype linesBefore = w->errorLines().filter(line).size();
        const QByteArray bytes = runTracked(c.command);
        EXPECT_EQ(turningOffBytes(bytes), c.sent) << bytes.toStdString();
        EXPECT_EQ(w->ups->output(), c.output);
        EXPECT_EQ(w->errorLines().filter(line).size(), linesBefore + 1);
    }
    // The pair really is two "K" more than 1.5 s apart, as the unit needs.
    std::vector<sim::SimClock::time_point> kills;
    // Goes through the log of the whole test; shutdown.stayoff ran once, so its pair must be the
    // full count of "K".
    for (const auto &b : w->hostBytes()) {
        if (b.byte == 'K')
            kills.push_back(b.when);
    }
    ASSERT_EQ(kills.size(), 2u);
    EXPECT_GT(kills[1] - kills[0], 1500ms);
}

TEST_F(RemoteActionsPowerTest, ATurningOffTheUnitDoesNotConfirmIsFailedInTracking)
{
    w->ups->setMains(true);
    // On mains the command goes straight to @000, so refusing "@" leaves it no further way and the
    // failure has to reach the client.
    w->ups->setCommandAnswer('@', sim::CommandAnswer::Refused);
    const QByteArray bytes = runTracked("shutdown.return", "ERR INSTCMD-FAILED");
    EXPECT_TRUE(bytes.contains("@000")) << bytes.toStdString();
    EXPECT_EQ(w->ups->output(), sim::OutputState::On);
    EXPECT_EQ(w->errorLines().filter(QStringLiteral("@000 -> NA")).size(), 1)
        << w->errorLines().join('|').toStdString();
}

TEST(RemoteActionsPanel, AnOpenEditPanelRefusesTheCommand)
{
    const quint16 port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    UnitWindow u(sim::SimOptions{}, "[nut]\nlisten = 127.0.0.1:" + QByteArray::number(port) +
                                        "\n[user admin]\npassword = s3cret-pw\ninstcmds = all\n");
    ASSERT_TRUE(u.open());
    GuiLineClient client(port);
    ASSERT_EQ(client.ask("USERNAME admin"), "OK");
    ASSERT_EQ(client.ask("PASSWORD s3cret-pw"), "OK");
    u.edit(u.ui().Frame2->field(1));
    ASSERT_TRUE(waitFor([&] { return u.ui().Pizm1->isVisible(); }, 5s));
    const std::size_t before = u.hostBytes().size();
    EXPECT_EQ(client.ask("INSTCMD kestrel test.battery.start"), "ERR INSTCMD-FAILED");
    EXPECT_EQ(hostText(u, before).count('W'), 0);
    EXPECT_TRUE(u.ui().Pizm1->isVisible()) << "the panel stays as it was";
    EXPECT_EQ(u.errorLines().filter(QStringLiteral("открыта панель")).size(), 1);
}

// The window's buttons and the network ask one decision: on battery the battery's test is
// refused to both, with the same reason, and nothing goes to the unit.
TEST_F(RemoteActionsTest, TheButtonAndTheNetworkAreRefusedForTheSameReason)
{
    w->ups->setMains(false);
    // The status served to the client has to show the battery first; until then the window may
    // still take the unit to be on mains.
    ASSERT_TRUE(waitFor(
        [&] { return client->ask("GET VAR kestrel ups.status") == "VAR kestrel ups.status \"OB\""; }, 15s));
    const QString reason = QStringLiteral("ИБП питается от батарей, а не от сети");
    EXPECT_EQ(client->ask("INSTCMD kestrel test.battery.start"), "ERR INSTCMD-FAILED");
    EXPECT_EQ(w->errorLines().filter(reason).size(), 1) << w->errorLines().join('|').toStdString();
    ASSERT_TRUE(waitUntilIdle());
    const std::size_t before = w->hostBytes().size();
    // The network's refusal has already added one line with this reason. The button has to add
    // exactly one more, this time starting with the name of its test.
    const qsizetype linesBefore = w->errorLines().filter(reason).size();
    form().TestButton3->click();
    EXPECT_EQ(w->errorLines().filter(QStringLiteral("Тест батарей: ") + reason).size(), 1)
        << w->errorLines().join('|').toStdString();
    EXPECT_EQ(w->errorLines().filter(reason).size(), linesBefore + 1);
    // An action that was refused must not have disabled the pages, as a started one does.
    EXPECT_TRUE(form().Page->isEnabled());
    waitFor([] { return false; }, 300ms);
    EXPECT_EQ(hostText(*w, before).count('W'), 0);
    // The panel's test needs no mains.
    EXPECT_EQ(runTracked("test.panel.start").count('A'), 1);
}

// A test the unit does not confirm is a failure in tracking, with what the unit said in the
// message list; the window's calibration does not stay on when the unit refused its start.
TEST_F(RemoteActionsTest, OnlyTheUnitsOkIsSuccess)
{
    using sim::CommandAnswer;
    struct Case
    {
        const char *command;
        char byte;
        CommandAnswer answer;
        const char *outcome;
        const char *line; // part of the message line; null: none
    };
    // The last case repeats the panel test with a normal answer, which shows that an earlier
    // failure does not stick and that a success adds no failure line.
    const Case cases[] = {
        {"test.battery.start", 'W', CommandAnswer::Refused, "ERR INSTCMD-FAILED",
         "Тест батарей: не выполнено, ИБП ответил «NA»"},
        {"test.panel.start", 'A', CommandAnswer::Silent, "ERR INSTCMD-FAILED",
         "Тест индикации: не выполнено, ИБП не ответил"},
        {"calibrate.start", 'D', CommandAnswer::Refused, "ERR INSTCMD-FAILED",
         "калибровка: не выполнено, ИБП ответил «NA»"},
        {"test.panel.start", 'A', CommandAnswer::Normal, "SUCCESS", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(waitUntilIdle());
        if (QByteArray(c.command) == "calibrate.start") {
            // waitUntilIdle() does not cover this button, which can still be disabled when the
            // pages are back, so it is awaited before a calibration is asked for.
            ASSERT_TRUE(waitFor([&] { return form().KalibButton1->isEnabled(); }, 10s));
        }
        w->ups->setCommandAnswer(c.byte, c.answer);
        const QStringList before = w->errorLines();
        const QByteArray sent = runTracked(c.command, c.outcome);
        // Back to normal so the answer prepared for one case does not reach a later one with the
        // same byte, as with the two "A" cases.
        w->ups->setCommandAnswer(c.byte, CommandAnswer::Normal);
        // One byte even when the unit stays silent: an unanswered command is not sent again.
        EXPECT_EQ(sent.count(c.byte), 1) << sent.toStdString();
        // Earlier cases leave their lines in the list, and the last one checks that no failure
        // line is there, so just the lines added since `before` are looked at.
        const QStringList added = w->errorLines().mid(before.size());
        if (c.line != nullptr)
            EXPECT_EQ(added.filter(QString::fromUtf8(c.line)).size(), 1) << added.join('|').toStdString();
        else
            EXPECT_TRUE(added.filter(QStringLiteral("не выполнено")).isEmpty())
                << added.join('|').toStdString();
        // A refused calibrate.start must take the calibrating state back, or the window would go
        // on showing a calibration the unit never began.
        EXPECT_EQ(w->window->SThread().Calibrating.load(), 0);
        EXPECT_FALSE(form().PCancel->isVisible());
    }
}
