#include "protocol/PollLoop.h"

#include "common/Clock.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "protocol/ModelTable.h"
#include "sim/SimulatedUps.h"
#include "support/ReadJitter.h"

#include <condition_variable>
#include <functional>
#include <future>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// The poll loop on a link thread against a simulated unit. The hand-off is answered by the
// test: at once, or held until the test releases it.
class PollLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::SimOptions o;
        o.replyDelayMs = 2;
        ups = std::make_unique<sim::SimulatedUps>(o);
        ASSERT_TRUE(ups->start());
        auto map = std::make_shared<PortMap>();
        map->setDevicePath(0, ups->devicePath());
        poller.setHandOff([this](char command, int index, const QByteArray &reply) {
            std::unique_lock lock(mutex);
            events.push_back(
                QStringLiteral("show %1 %2 %3").arg(QChar(command)).arg(index).arg(QString(reply)));
            shownAt = std::chrono::steady_clock::now();
            if (onShow)
                std::exchange(onShow, nullptr)();
            if (holdHandOff)
                return; // the test calls replyShown()
            lock.unlock();
            poller.replyShown();
        });
        poller.setAlertPost([this](const QString &line) {
            std::lock_guard lock(mutex);
            events.push_back(QStringLiteral("alert") + line);
        });
        link.start();
        std::promise<void> ready;
        link.post([&, map] {
            port = std::make_unique<TComportDriverThread>(&link, map);
            port->OpenPort();
            poller.setPort(port.get());
            ready.set_value();
        });
        ready.get_future().wait();
    }

    void TearDown() override
    {
        link.shutdown([this] { port.reset(); }, 5s);
    }

    void startPolling()
    {
        link.post([this] { poller.start(); });
    }

    int shownCount()
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(events.begin(), events.end(), [](const QString &e) {
            return e.startsWith(QStringLiteral("show"));
        }));
    }

    ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(12, 0))};
    LinkThread link;
    TSThread poller{link, clock, QLocale::c()};
    std::unique_ptr<sim::SimulatedUps> ups;
    std::unique_ptr<TComportDriverThread> port;
    std::mutex mutex; // guards events, shownAt, onShow and holdHandOff
    std::vector<QString> events;
    std::chrono::steady_clock::time_point shownAt;
    std::function<void()> onShow; // runs once, on the link thread, at the next hand-off
    bool holdHandOff = false;
};

} // namespace

TEST_F(PollLoopTest, SendsThePollListInACircle)
{
    startPolling();
    ASSERT_TRUE(ups->waitForReceived(30, 30000));
    link.post([this] { poller.PausePolling(); });
    // 28 commands, then "Y" again: position 29 (the NUL) is never sent by the loop.
    EXPECT_TRUE(ups->received().startsWith(QByteArray(kPollList) + "Yc")) << ups->received().toStdString();
    std::lock_guard lock(mutex);
    EXPECT_EQ(events.at(0), QStringLiteral("show Y 1 SM"));
    EXPECT_EQ(events.at(27), QStringLiteral("show 6 28 F9"));
    EXPECT_EQ(events.at(28), QStringLiteral("show Y 1 SM"));
}

TEST_F(PollLoopTest, SecondGenerationUnitsGetYAtPositions1And26)
{
    link.post([this] { poller.Commands = kPollListGen2; });
    startPolling();
    ASSERT_TRUE(ups->waitForReceived(29, 30000));
    const QByteArray sent = ups->received();
    EXPECT_EQ(sent.at(0), 'Y');
    EXPECT_EQ(sent.at(25), 'Y');
    EXPECT_EQ(sent.at(28), 'Y');
    EXPECT_FALSE(sent.left(28).contains('4'));
}

TEST_F(PollLoopTest, APauseLetsTheStepUnderWayFinishAndStartsNoOther)
{
    {
        std::lock_guard lock(mutex);
        holdHandOff = true;
    }
    startPolling();
    ASSERT_TRUE(ups->waitForReceived(1, 5000));
    while (shownCount() == 0)
        std::this_thread::sleep_for(5ms);
    poller.PausePolling(); // from the GUI side, while the step waits for its display
    {
        std::lock_guard lock(mutex);
        holdHandOff = false;
    }
    poller.replyShown();
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(ups->received(), QByteArray("Y")) << "no step starts while paused";
    EXPECT_EQ(shownCount(), 1) << "the step under way was shown";

    poller.ResumePolling();
    ASSERT_TRUE(ups->waitForReceived(2, 5000));
    EXPECT_EQ(ups->received().left(2), QByteArray("Yc"));
}

TEST_F(PollLoopTest, ShutdownReleasesAStepWaitingForItsDisplay)
{
    {
        std::lock_guard lock(mutex);
        holdHandOff = true;
    }
    startPolling();
    while (shownCount() == 0)
        std::this_thread::sleep_for(5ms);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(link.shutdown([this] { port.reset(); }, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST_F(PollLoopTest, AnAlertBetweenRepliesIsReportedBeforeTheNextCommand)
{
    startPolling();
    ASSERT_TRUE(ups->waitForReceived(2, 5000));
    poller.PausePolling();
    std::this_thread::sleep_for(400ms);
    const int before = static_cast<int>(ups->received().size());
    ups->sendUnsolicited("!%");
    std::this_thread::sleep_for(50ms);
    poller.ResumePolling();
    ASSERT_TRUE(ups->waitForReceived(before + 1, 5000));
    std::this_thread::sleep_for(300ms);
    std::lock_guard lock(mutex);
    const auto alert = std::find_if(events.begin(), events.end(),
                                    [](const QString &e) { return e.startsWith(QStringLiteral("alert")); });
    ASSERT_NE(alert, events.end());
    EXPECT_TRUE(alert->endsWith(QStringLiteral(" разряжена батарея"))) << "only the last alert is reported";
    const int shownBefore = static_cast<int>(std::count_if(
        events.begin(), alert, [](const QString &e) { return e.startsWith(QStringLiteral("show")); }));
    EXPECT_EQ(shownBefore, before) << "reported by the drain, before the next command's reply";
}

// A byte in a reply's quiet, after its line end, is no longer the reply's: the window has it
// already. The drain takes it as an alert, and the line keeps the timing it had when the byte
// put off the reply's end: 71 ms of quiet after it, then 10 + 50 ms, then the drain's 71 ms.
TEST_F(PollLoopTest, AnAlertInAReplysQuietIsReportedAndPutsOffTheNextCommand)
{
    startPolling();
    ASSERT_TRUE(ups->waitForReceived(3, 5000));
    std::promise<QString> shownReply;
    {
        std::lock_guard lock(mutex);
        onShow = [&] {
            ups->sendUnsolicited("!", 30);
            shownReply.set_value(events.back());
        };
    }
    const QString reply = shownReply.get_future().get();
    EXPECT_FALSE(reply.contains(QLatin1Char('!'))) << reply.toStdString();
    const auto alertByte = [this] {
        const auto log = ups->log();
        const auto it = std::find_if(log.begin(), log.end(),
                                     [](const sim::LoggedByte &b) { return !b.fromHost && b.byte == '!'; });
        return it == log.end() ? std::optional<sim::SimClock::time_point>() : it->when;
    };
    for (int i = 0; i < 100 && !alertByte(); ++i)
        std::this_thread::sleep_for(10ms);
    const auto alertAt = alertByte();
    ASSERT_TRUE(alertAt.has_value());
    const int sentBefore = static_cast<int>(ups->received().size());
    ASSERT_TRUE(ups->waitForReceived(sentBefore + 1, 5000));
    const auto log = ups->log();
    const auto next = std::find_if(log.begin(), log.end(),
                                   [&](const sim::LoggedByte &b) { return b.fromHost && b.when > *alertAt; });
    ASSERT_NE(next, log.end());
    const std::chrono::duration<double, std::milli> gap = next->when - *alertAt;
    EXPECT_GE(gap.count(), 71 + 10 + 50 + 71 - kReadJitterMs);
    std::lock_guard lock(mutex);
    const auto shown = std::find(events.begin(), events.end(), reply);
    ASSERT_NE(shown, events.end());
    ASSERT_NE(shown + 1, events.end());
    EXPECT_TRUE((shown + 1)->startsWith(QStringLiteral("alert")))
        << "reported before the next reply is shown";
}

// The window is handed a reply as soon as its line end is in. While it shows the reply, the loop
// waits out the reply's quiet (71 ms), the 10 ms owed after it, and the next step's pause and
// drain. A job that calls meanwhile ends that wait, yet never before the quiet and the owed
// pause are over, and the next command still gets a whole pause and drain after the job.
TEST_F(PollLoopTest, AJobEndsTheWaitAfterAReplyButNeverItsOwedPause)
{
    struct Case
    {
        const char *name;
        std::chrono::milliseconds postedAfterShow; // negative: already queued at the hand-off
        std::chrono::milliseconds earliest;
    };
    const Case cases[] = {{"queued before the wait", -1ms, 81ms},
                          {"posted during the reply's quiet", 40ms, 81ms},
                          {"posted during the pause", 110ms, 110ms}};
    startPolling();
    ASSERT_TRUE(ups->waitForReceived(3, 5000));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<std::chrono::steady_clock::time_point> jobRan;
        auto job = [&] { jobRan.set_value(std::chrono::steady_clock::now()); };
        std::promise<std::chrono::steady_clock::time_point> shown;
        {
            std::lock_guard lock(mutex);
            onShow = [&] {
                if (c.postedAfterShow.count() < 0)
                    link.post(job);
                shown.set_value(std::chrono::steady_clock::now());
            };
        }
        const auto shownTime = shown.get_future().get();
        if (c.postedAfterShow.count() >= 0) {
            std::this_thread::sleep_until(shownTime + c.postedAfterShow);
            link.post(job);
        }
        const auto ranTime = jobRan.get_future().get();
        const int sentBefore = static_cast<int>(ups->received().size());
        EXPECT_GE(ranTime - shownTime, c.earliest);
        // The whole wait would last 71 + 10 + 50 + 71 ms.
        EXPECT_LT(ranTime - shownTime, c.earliest + 60ms);
        ASSERT_TRUE(ups->waitForReceived(sentBefore + 1, 5000));
        const auto log = ups->log();
        const auto next =
            std::find_if(log.rbegin(), log.rend(), [](const sim::LoggedByte &b) { return b.fromHost; });
        const std::chrono::duration<double, std::milli> afterJob = next->when - ranTime;
        EXPECT_GE(afterJob.count(), 121 - kReadJitterMs)
            << "the next command waits a whole pause and drain after the job";
    }
}

namespace {

// The poll loop with the status watch a server asks for, shortened to 400 ms for the test.
class StatusWatchTest : public PollLoopTest
{
protected:
    static constexpr auto kEvery = 400ms;

    void SetUp() override
    {
        PollLoopTest::SetUp();
        poller.setAlertsSeen([this](const QByteArray &alerts) {
            std::lock_guard lock(mutex);
            events.push_back(QStringLiteral("seen ") + QString::fromLatin1(alerts));
        });
        poller.setStatusHandOff([this](const QByteArray &reply) {
            std::lock_guard lock(mutex);
            events.push_back(QStringLiteral("status ") + QString::fromLatin1(reply));
        });
    }

    // Polling started and then paused, with the watch on or off; the unit's log starts afresh.
    void pausedAfterAStep(bool watch)
    {
        link.post([this, watch] { poller.setStatusWatch(watch, kEvery); });
        startPolling();
        ASSERT_TRUE(ups->waitForReceived(2, 5000));
        poller.PausePolling();
        std::this_thread::sleep_for(300ms); // the step under way ends
        ups->clearLog();
        std::lock_guard lock(mutex);
        events.clear();
    }

    std::vector<sim::LoggedByte> hostBytes() const
    {
        std::vector<sim::LoggedByte> out;
        for (const auto &b : ups->log()) {
            if (b.fromHost)
                out.push_back(b);
        }
        return out;
    }

    QStringList eventsStartingWith(const QString &prefix)
    {
        std::lock_guard lock(mutex);
        QStringList out;
        for (const QString &e : events) {
            if (e.startsWith(prefix))
                out << e;
        }
        return out;
    }

    bool waitForEvent(const QString &prefix, std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (eventsStartingWith(prefix).isEmpty()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

} // namespace

TEST_F(StatusWatchTest, OffAPausedLoopSendsNothingAndLeavesTheInputUnread)
{
    pausedAfterAStep(false);
    ups->sendUnsolicited("!");
    std::this_thread::sleep_for(3 * kEvery);
    EXPECT_TRUE(hostBytes().empty()) << "no status read without a server";
    EXPECT_TRUE(eventsStartingWith(QStringLiteral("alert")).isEmpty())
        << "the input waits for the next drain";
    poller.ResumePolling();
    EXPECT_TRUE(waitForEvent(QStringLiteral("alert"), 2s)) << "read by the first drain after the pause";
}

TEST_F(StatusWatchTest, OnTheStatusIsReadOnceTheLineHasBeenQuietForThePeriodAndThenEveryPeriod)
{
    pausedAfterAStep(true);
    ASSERT_TRUE(ups->waitForReceived(static_cast<int>(ups->received().size()) + 3, 5000));
    const auto bytes = hostBytes();
    ASSERT_GE(bytes.size(), 3u);
    for (const auto &b : bytes)
        EXPECT_EQ(b.byte, 'Q') << "the status and nothing else";
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        const double gap =
            std::chrono::duration<double, std::milli>(bytes[i].when - bytes[i - 1].when).count();
        EXPECT_GE(gap, 400 - kReadJitterMs);
        EXPECT_LT(gap, 400 + 100 + 80) << "the period after the exchange's end (reply, 71 ms, 10 ms)";
    }
    EXPECT_TRUE(waitForEvent(QStringLiteral("status 08"), 1s));
    EXPECT_TRUE(eventsStartingWith(QStringLiteral("show")).isEmpty())
        << "no polled reply: the window sees nothing";
}

TEST_F(StatusWatchTest, OnAlertsAreReadAsTheyComeAndEachCounts)
{
    pausedAfterAStep(true);
    const auto sent = std::chrono::steady_clock::now();
    ups->sendUnsolicited("!%");
    ASSERT_TRUE(waitForEvent(QStringLiteral("seen"), 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 71ms + 60ms)
        << "read at once, not at the next status read";
    EXPECT_EQ(eventsStartingWith(QStringLiteral("seen")), QStringList{QStringLiteral("seen !%")});
    const QStringList messages = eventsStartingWith(QStringLiteral("alert"));
    ASSERT_EQ(messages.size(), 1) << "one message for the input, as a drain makes";
    EXPECT_TRUE(messages[0].endsWith(QStringLiteral(" разряжена батарея")));

    // The rest of a late reply (the command list of "a" holds alert characters) is no alert;
    // an alert after its line end is.
    {
        std::lock_guard lock(mutex);
        events.clear();
    }
    ups->sendUnsolicited("3.!$%+?=#|.\r\n");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(eventsStartingWith(QStringLiteral("seen")).isEmpty());
    ups->sendUnsolicited("ABC\r\n$");
    ASSERT_TRUE(waitForEvent(QStringLiteral("seen"), 1s));
    EXPECT_EQ(eventsStartingWith(QStringLiteral("seen")), QStringList{QStringLiteral("seen $")});
}

TEST_F(StatusWatchTest, OnActionsKeepTheLineWhileTheyRunAndThePeriodCountsFromTheirLastByte)
{
    pausedAfterAStep(true);
    // An action's job: eight bytes 150 ms apart, as a text entry writes them.
    std::promise<void> done;
    link.post([&] {
        for (int i = 0; i < 8; ++i) {
            port->SendText("-");
            link.sleepFor(150ms);
        }
        done.set_value();
    });
    done.get_future().wait();
    ASSERT_TRUE(ups->waitForReceived(static_cast<int>(ups->received().size()) + 1, 5000));
    const auto bytes = hostBytes();
    ASSERT_GE(bytes.size(), 9u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(bytes[i].byte, '-') << "nothing inside the action: " << i;
    EXPECT_EQ(bytes[8].byte, 'Q');
    const double gap = std::chrono::duration<double, std::milli>(bytes[8].when - bytes[7].when).count();
    EXPECT_GE(gap, 400 - kReadJitterMs) << "a period after the action's last byte";
}

TEST_F(StatusWatchTest, PollingPutBackEndsTheWatch)
{
    pausedAfterAStep(true);
    poller.ResumePolling();
    std::this_thread::sleep_for(3 * kEvery);
    poller.PausePolling();
    std::this_thread::sleep_for(200ms);
    QByteArray polled;
    for (const auto &b : hostBytes())
        polled.append(static_cast<char>(b.byte));
    ASSERT_GE(polled.size(), 5);
    // The poll list goes on from where it stood, with no status read of the watch in between.
    EXPECT_TRUE(QByteArray(kPollList).repeated(3).contains(polled)) << polled.toStdString();
}

TEST_F(StatusWatchTest, APauseThatHeldNoStatusReadForAPeriodEndsWithOne)
{
    pausedAfterAStep(true);
    poller.ResumePolling();
    ASSERT_TRUE(ups->waitForReceived(static_cast<int>(ups->received().size()) + 3, 5000));
    // A job that pauses and resumes polling around a sequence no read may enter: short, then
    // longer than the period.
    for (const auto span : {100ms, kEvery + 200ms}) {
        SCOPED_TRACE(testing::Message() << span.count() << " ms");
        std::promise<char> next; // the poll list's next command
        link.post([&] {
            poller.PausePolling();
            for (auto left = span; left.count() > 0; left -= 50ms) {
                port->SendText(QByteArray(1, '\0')); // a byte the unit ignores
                link.sleepFor(50ms);
            }
            ups->clearLog();
            poller.ResumePolling();
            next.set_value(poller.Commands.at(poller.Index % (poller.CommandCount - 1)));
        });
        const char following = next.get_future().get();
        ASSERT_TRUE(ups->waitForReceived(static_cast<int>(ups->received().size()) + 2, 5000));
        const auto bytes = hostBytes();
        ASSERT_GE(bytes.size(), 2u);
        const QByteArray expected = span > kEvery ? QByteArray("Q") + following : QByteArray(1, following);
        QByteArray sent;
        for (std::size_t i = 0; i < static_cast<std::size_t>(expected.size()); ++i)
            sent.append(static_cast<char>(bytes[i].byte));
        EXPECT_EQ(sent, expected) << "the status first only after a pause that held no read for a period";
    }
}
