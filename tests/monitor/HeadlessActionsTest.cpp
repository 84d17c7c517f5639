// The service's actions without a window, on a simulated unit over a pseudo-terminal: the same
// decision as the window's buttons on whether a command may start, success only when the unit
// confirmed, one action at a time, and a setting's read-back in the model at once.
#include "monitor/HeadlessActions.h"

#include "commands/UnitCommands.h"
#include "common/Clock.h"
#include "display/ReplyRules.h"
#include "monitor/Monitor.h"
#include "monitor/UnitSettings.h"
#include "protocol/PollLoop.h"
#include "records/MessageLog.h"
#include "sim/SimulatedUps.h"
#include "support/GuiWait.h"
#include "support/MessageListView.h"
#include "unit/UnitState.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// The service as kestrel --headless puts it together, on a simulated unit.
class HeadlessActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::SimOptions o;
        o.replyDelayMs = 2;
        o.eepromAlertDelayMs = 100;
        ups = std::make_unique<sim::SimulatedUps>(o);
        ASSERT_TRUE(ups->start());
        QFile ports(dir.filePath(QStringLiteral("comports.ini")));
        ASSERT_TRUE(ports.open(QIODevice::WriteOnly));
        ports.write("COM1=" + QFile::encodeName(ups->devicePath()) + "\nCOM2=/dev/kestrel-none\n");
        ports.close();
        monitor = std::make_unique<Monitor>(clock, dir.path(), QLocale::c(), view, startTimer);
        actions = std::make_unique<HeadlessActions>(services(), monitor->poller(), monitor->rules(),
                                                    monitor->unit());
        monitor->remote().setExecutor(actions.get());
        monitor->startUp();
        monitor->startSearch();
        ASSERT_TRUE(waitFor([&] { return polled('u') && polled('f') && polled('Q'); }, 30s));
        ASSERT_TRUE(idle());
    }
    void TearDown() override
    {
        if (monitor) {
            monitor->remote().setExecutor(nullptr);
            monitor->close();
        }
    }

    ActionServices services()
    {
        return ActionServices{monitor->bridge(),
                              monitor->poller(),
                              clock,
                              QLocale::c(),
                              monitor->log(),
                              [this](const QString &line) { view.showMessage(line); },
                              [this](QString &text) { monitor->rules().CheckAlerts(text); },
                              [this](const QString &text) { view.showMessage(text); }};
    }

    // What the unit received from the mark on.
    qsizetype mark() const { return ups->received().size(); }
    QByteArray sentSince(qsizetype from) const { return ups->received().mid(from); }

    bool polled(char command) const { return monitor->unit().snapshot()->reply(command) != nullptr; }
    QString modelRaw(char command) const
    {
        const UnitReading *r = monitor->unit().snapshot()->reply(command);
        return r ? r->raw : QString();
    }

    // Until the model has read `reply` for `command` from the unit.
    bool unitReads(char command, const QByteArray &reply)
    {
        ups->setReply(command, reply);
        return waitFor([&] { return modelRaw(command) == QString::fromLatin1(reply); }, 10s);
    }

    // Asks for a command as a network client would; the refusal, or nothing when accepted.
    struct Asked
    {
        bool answered = false;
        std::optional<QString> refusal;
    };
    std::shared_ptr<Asked> ask(const QByteArray &command, const QByteArray &id)
    {
        auto asked = std::make_shared<Asked>();
        RemoteRequest r{QStringLiteral("admin"), QStringLiteral("127.0.0.1"), command, {}, false, id};
        monitor->remote().request(r, [asked](const std::optional<QString> &refusal) {
            asked->refusal = refusal;
            asked->answered = true;
        });
        return asked;
    }
    std::optional<QString> refusalOf(const QByteArray &command)
    {
        const auto asked = ask(command, "id-" + command);
        EXPECT_TRUE(waitFor([&] { return asked->answered; }, 5s));
        return asked->refusal;
    }
    // Runs an accepted command to its end: its tracked outcome.
    std::optional<RemoteState> run(const QByteArray &command, const QByteArray &id)
    {
        const auto asked = ask(command, id);
        EXPECT_TRUE(waitFor([&] { return asked->answered; }, 5s));
        EXPECT_FALSE(asked->refusal) << asked->refusal->toStdString();
        waitFor([&] { return monitor->remote().state(id) != RemoteState::Pending && !actions->busy(); }, 15s);
        return monitor->remote().state(id);
    }
    bool idle()
    {
        return waitFor([&] { return !actions->busy() && monitor->poller().Polling == 1; }, 10s);
    }

    QTemporaryDir dir;
    std::unique_ptr<sim::SimulatedUps> ups;
    SystemClock clock;
    MessageListView view;
    QTimer startTimer;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<HeadlessActions> actions;
};

} // namespace

// The readings and the state that refuse a command, with the reasons the window's buttons give;
// a refused command sends nothing.
TEST_F(HeadlessActionsTest, RefusesWhatTheWindowRefusesWithItsReasons)
{
    struct Case
    {
        const char *why;
        QByteArray load, charge, status;
        const char *command;
        const char *reason; // part of the refusal; null: accepted
    };
    const Case cases[] = {
        {"a light load", "020.0", "100.0", "08", "calibrate.start", "увеличить нагрузку до 35%"},
        {"34.5 rounds to 34", "034.5", "100.0", "08", "calibrate.start", "увеличить нагрузку до 35%"},
        {"a battery not full", "040.0", "099.4", "08", "calibrate.start", "зарядить батареи до 100%"},
        {"on battery", "040.0", "100.0", "10", "calibrate.start", "питается от батарей"},
        {"on battery, the battery's test", "040.0", "100.0", "10", "test.battery.start",
         "питается от батарей"},
        {"on battery, the simulated failure", "040.0", "100.0", "10", "test.failure.start",
         "питается от батарей"},
        {"no calibration runs", "040.0", "100.0", "08", "calibrate.stop", "калибровка не идёт"},
        {"the panel's test runs on battery too", "020.0", "050.0", "10", "test.panel.start", nullptr},
        {"35 % and 99.5 % (shown as 100)", "035.0", "099.5", "08", "calibrate.start", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(idle());
        ASSERT_TRUE(unitReads('P', c.load) && unitReads('f', c.charge) && unitReads('Q', c.status));
        const qsizetype from = mark();
        const QByteArray id = QByteArray("refusal-") + c.why;
        const auto asked = ask(c.command, id);
        ASSERT_TRUE(waitFor([&] { return asked->answered; }, 5s));
        if (c.reason == nullptr) {
            EXPECT_FALSE(asked->refusal) << asked->refusal->toStdString();
            EXPECT_TRUE(waitFor([&] { return monitor->remote().state(id) == RemoteState::Succeeded; }, 15s));
            if (QByteArray(c.command) == "calibrate.start") {
                ASSERT_TRUE(idle());
                EXPECT_EQ(run("calibrate.stop", "stop-after"), RemoteState::Succeeded);
            }
            continue;
        }
        ASSERT_TRUE(asked->refusal);
        EXPECT_TRUE(asked->refusal->contains(QString::fromUtf8(c.reason))) << asked->refusal->toStdString();
        EXPECT_FALSE(monitor->remote().state(id)) << "a refused command is not tracked";
        const QByteArray sent = sentSince(from); // polling goes on meanwhile; it sends none of these
        EXPECT_FALSE(sent.contains('D') || sent.contains('W') || sent.contains('U')) << sent.toStdString();
    }
}

// The unit's answer decides the tracking; anything but its confirmation is a line with what it said.
TEST_F(HeadlessActionsTest, SuccessOnlyWhenTheUnitConfirmed)
{
    using sim::CommandAnswer;
    struct Case
    {
        const char *command;
        char byte;
        CommandAnswer answer;
        RemoteState outcome;
        const char *line; // part of the message line of a failure
    };
    const Case cases[] = {
        {"test.battery.start", 'W', CommandAnswer::Normal, RemoteState::Succeeded, nullptr},
        {"test.battery.start", 'W', CommandAnswer::Refused, RemoteState::Failed,
         "Тест батарей: не выполнено, ИБП ответил «NA»"},
        {"test.panel.start", 'A', CommandAnswer::Silent, RemoteState::Failed,
         "Тест индикации: не выполнено, ИБП не ответил"},
        {"test.failure.start", 'U', CommandAnswer::Refused, RemoteState::Failed,
         "Имитация сбоя питания: не выполнено"},
        {"calibrate.start", 'D', CommandAnswer::Refused, RemoteState::Failed,
         "калибровка: не выполнено, ИБП ответил «NA»"},
        {"calibrate.start", 'D', CommandAnswer::Silent, RemoteState::Failed,
         "калибровка: не выполнено, ИБП не ответил"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(int(c.answer)));
        ASSERT_TRUE(idle());
        ups->setCommandAnswer(c.byte, c.answer);
        const qsizetype from = mark();
        const qsizetype linesBefore = view.all().size();
        EXPECT_EQ(run(c.command, "answer-" + QByteArray::number(++n)), c.outcome);
        ups->setCommandAnswer(c.byte, CommandAnswer::Normal);
        EXPECT_EQ(sentSince(from).count(c.byte), 1) << sentSince(from).toStdString();
        const QStringList added = view.all().mid(linesBefore);
        if (c.line != nullptr)
            EXPECT_EQ(added.filter(QString::fromUtf8(c.line)).size(), 1) << added.join('|').toStdString();
        else
            EXPECT_EQ(added.filter(QStringLiteral("не выполнено")).size(), 0)
                << added.join('|').toStdString();
        // A start the unit did not confirm leaves nothing to stop: no second "D" can start one.
        EXPECT_EQ(monitor->poller().Calibrating.load(), 0);
        EXPECT_FALSE(ups->calibrating());
    }
    ASSERT_TRUE(idle());
    EXPECT_EQ(refusalOf("calibrate.stop"), QStringLiteral("калибровка не идёт"));
}

// The calibration runs from the unit's "OK" on; a stop sends "D" only while the unit's status
// still says it calibrates.
TEST_F(HeadlessActionsTest, TheStopSendsDOnlyWhileTheUnitCalibrates)
{
    ASSERT_TRUE(unitReads('P', "040.0") && unitReads('f', "100.0"));
    EXPECT_EQ(run("calibrate.start", "start-1"), RemoteState::Succeeded);
    EXPECT_EQ(monitor->poller().Calibrating.load(), 1);
    EXPECT_TRUE(ups->calibrating());
    ASSERT_TRUE(idle());
    EXPECT_EQ(refusalOf("test.panel.start"), QStringLiteral("идёт калибровка"));
    EXPECT_EQ(run("calibrate.stop", "stop-1"), RemoteState::Succeeded);
    EXPECT_FALSE(ups->calibrating());
    EXPECT_EQ(monitor->poller().Calibrating.load(), 0);

    // The unit ended it quietly (no "$"): the stop finds its status without the calibration bit.
    ASSERT_TRUE(idle());
    EXPECT_EQ(run("calibrate.start", "start-2"), RemoteState::Succeeded);
    ASSERT_TRUE(idle());
    ups->setReply('Q', "08");
    const qsizetype from = mark();
    EXPECT_EQ(run("calibrate.stop", "stop-2"), RemoteState::Failed);
    EXPECT_EQ(sentSince(from).count('D'), 0) << sentSince(from).toStdString();
    EXPECT_EQ(monitor->poller().Calibrating.load(), 0);
    EXPECT_EQ(view.all().filter(QStringLiteral("калибровка не отменена: ИБП её не ведёт")).size(), 1);
}

// Two requests back to back, the second before the first has paused polling: it is refused,
// and only the first reaches the unit.
TEST_F(HeadlessActionsTest, ASecondCommandBeforeTheFirstPausedPollingIsRefused)
{
    struct Case
    {
        const char *first, *second;
    };
    const Case cases[] = {{"test.battery.start", "test.panel.start"},
                          {"test.panel.start", "test.battery.start"},
                          {"test.panel.start", "calibrate.start"}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.second);
        ASSERT_TRUE(idle());
        ASSERT_TRUE(unitReads('P', "040.0") && unitReads('f', "100.0") && unitReads('Q', "08"));
        const qsizetype from = mark();
        ++n;
        const auto first = ask(c.first, "first-" + QByteArray::number(n));
        const auto second = ask(c.second, "second-" + QByteArray::number(n));
        ASSERT_TRUE(waitFor([&] { return first->answered && second->answered; }, 5s));
        EXPECT_FALSE(first->refusal);
        ASSERT_TRUE(second->refusal) << "accepted behind the first";
        EXPECT_EQ(*second->refusal, QStringLiteral("выполняется другое действие"));
        ASSERT_TRUE(idle());
        waitFor([] { return false; }, 300ms); // anything queued behind the first would have gone out by now
        const QByteArray sent = sentSince(from);
        EXPECT_EQ(sent.count('A') + sent.count('W') + sent.count('D'), 1) << sent.toStdString();
    }
}

// A setting that took is served as the unit read it back, at once, not from the poll list's
// next read of it.
TEST_F(HeadlessActionsTest, ASettingsReadBackIsTheModelsAtOnce)
{
    struct Case
    {
        const char *name;
        const char *value;
        char command;
        QByteArray unitValue;
        QString model; // the model's raw reply once the tracking says SUCCESS
    };
    const Case cases[] = {
        {"input.transfer.high", "257", 'u', "257", QStringLiteral("257")},
        {"input.sensitivity", "L", 's', "L", QStringLiteral("L")},
        {"ups.id", "ROOM2", 'c', "ROOM2", QStringLiteral("ROOM2   ")},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(idle());
        ASSERT_NE(modelRaw(c.command), c.model);
        const QByteArray id = "set-" + QByteArray::number(++n);
        RemoteRequest r{QStringLiteral("admin"),
                        QStringLiteral("127.0.0.1"),
                        c.name,
                        c.value,
                        true,
                        id,
                        c.command,
                        c.unitValue};
        bool answered = false;
        monitor->remote().request(r, [&](const std::optional<QString> &refusal) {
            EXPECT_FALSE(refusal);
            answered = true;
        });
        // Looked at the moment the tracking changes, before anything else runs.
        std::optional<QString> modelAtSuccess;
        ASSERT_TRUE(waitFor(
            [&] {
                if (monitor->remote().state(id) == RemoteState::Succeeded && !modelAtSuccess)
                    modelAtSuccess = modelRaw(c.command);
                return modelAtSuccess.has_value();
            },
            15s));
        EXPECT_TRUE(answered);
        EXPECT_EQ(*modelAtSuccess, c.model);
        EXPECT_EQ(ups->reply(c.command), c.model.toLatin1());
    }
}

// A status read between two steps leaves the unit with the status selected: the next step
// selects the setting again first, so the stepping still reaches its value.
TEST_F(HeadlessActionsTest, SteppingThatSpansStatusReadsStillReachesTheValue)
{
    ASSERT_TRUE(idle());
    ASSERT_EQ(ups->reply('u'), "253");
    ActionRunner runner(services());
    auto last = std::make_shared<QByteArray>();
    auto reads = std::make_shared<int>(0);
    TSThread &poller = monitor->poller();
    bool ended = false;
    runner.run(
        [&poller, last, reads](ActionSteps &steps) {
            unitsettings::beginEdit(steps, 50ms);
            const QByteArray current = steps.withoutAlerts(steps.exchange("u"));
            // A status read after every read-back, as a server's every 5 s lands between steps.
            *last = unitsettings::stepTo(steps, poller, 'u', "261", current,
                                         [&poller, reads](const QByteArray &) {
                                             poller.readStatus();
                                             ++*reads;
                                         });
            unitsettings::endEdit(steps);
            steps.resumePolling();
        },
        [&ended](ActionOutcome) { ended = true; });
    ASSERT_TRUE(waitFor([&] { return ended; }, 20s));
    EXPECT_EQ(last->trimmed(), "261");
    EXPECT_EQ(ups->reply('u'), "261");
    EXPECT_EQ(*reads, 2) << "two steps, each read back";
}
