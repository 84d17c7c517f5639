// Queries read beside the poll list: a round of its own between poll steps, only while polling
// runs, put off while it is paused and never sent inside an action.
#include "protocol/ExtraReads.h"

#include "common/Clock.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "protocol/CommandExchange.h"
#include "protocol/PollLoop.h"
#include "sim/SimulatedUps.h"

#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

class ExtraReadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::SimOptions o;
        o.replyDelayMs = 2;
        ups = std::make_unique<sim::SimulatedUps>(o);
        ASSERT_TRUE(ups->start());
        ups->setReply('p', "180");
        auto map = std::make_shared<PortMap>();
        map->setDevicePath(0, ups->devicePath());
        reads =
            std::make_unique<ExtraReads>(link, poller, "prq", [this](char command, const QByteArray &reply) {
                std::lock_guard lock(mutex);
                fed.push_back(QStringLiteral("%1=%2").arg(QChar(command), QString::fromLatin1(reply)));
            });
        link.start();
        std::promise<void> ready;
        link.post([&, map] {
            port = std::make_unique<TComportDriverThread>(&link, map);
            port->OpenPort();
            poller.setPort(port.get());
            SendCommand(*port, "Y"); // as the search did
            ready.set_value();
        });
        ready.get_future().wait();
    }

    void TearDown() override
    {
        link.shutdown([this] { port.reset(); }, 5s);
        reads.reset();
    }

    // Runs `job` on the link thread and waits for it.
    void onLink(std::function<void()> job)
    {
        std::promise<void> done;
        link.post([&] {
            job();
            done.set_value();
        });
        done.get_future().wait();
    }

    QStringList fedSoFar()
    {
        std::lock_guard lock(mutex);
        return fed;
    }

    // What went out after the first `from` bytes, the poll list's commands left out.
    QByteArray extraSent(qsizetype from = 0) const
    {
        QByteArray out;
        for (const char c : ups->received().mid(from)) {
            if (QByteArrayView("prqX").contains(c))
                out.append(c);
        }
        return out;
    }

    ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(12, 0))};
    LinkThread link;
    TSThread poller{link, clock, QLocale::c()};
    std::unique_ptr<sim::SimulatedUps> ups;
    std::unique_ptr<TComportDriverThread> port;
    std::unique_ptr<ExtraReads> reads;
    std::mutex mutex; // guards fed
    QStringList fed;
};

TEST_F(ExtraReadsTest, ARoundReadsTheListBetweenPollStepsAndFeedsTheReplies)
{
    onLink([this] { poller.start(); });
    ASSERT_TRUE(ups->waitForReceived(3, 5000));
    reads->request();
    reads->request(); // asked twice before it ran: one round
    const auto done = [&] { return fedSoFar().size() >= 3; };
    for (int i = 0; i < 200 && !done(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(done());
    EXPECT_EQ(fedSoFar(), (QStringList{"p=180", "r=000", "q=02"}));
    EXPECT_EQ(extraSent(), "prq");
    EXPECT_TRUE(reads->waiting().isEmpty());
    // The poll list goes on after the round.
    const qsizetype after = ups->received().size();
    EXPECT_TRUE(ups->waitForReceived(static_cast<int>(after + 2), 5000));
    EXPECT_EQ(extraSent(), "prq") << "read once, not polled";
}

// The list grows by what a caller asks for: a test's result is one look, once.
TEST_F(ExtraReadsTest, ACallerMayAskForOtherQueries)
{
    onLink([this] { poller.start(); });
    reads->request("Xp");
    for (int i = 0; i < 200 && fedSoFar().size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fedSoFar(), (QStringList{"X=NO", "p=180"}));
}

TEST_F(ExtraReadsTest, WaitsWhilePollingIsPausedAndRunsWhenItResumes)
{
    // Not started yet: polling does not run, as during the search.
    reads->request();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ups->received(), "Y");
    EXPECT_EQ(reads->waiting(), "prq");

    onLink([this] { poller.start(); });
    for (int i = 0; i < 300 && fedSoFar().size() < 3; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fedSoFar().size(), 3) << "read once polling runs (the retry looks every second)";

    // Paused by the window (an action, the terminal page): nothing goes out until it resumes.
    poller.PausePolling();
    onLink([] {}); // the step under way is over
    const qsizetype paused = ups->received().size();
    reads->request("r");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(ups->received().size(), paused) << ups->received().mid(paused).toStdString();
    EXPECT_EQ(reads->waiting(), "r");
    poller.ResumePolling();
    for (int i = 0; i < 300 && fedSoFar().size() < 4; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fedSoFar().value(3), QStringLiteral("r=000"));
}

// An action is a job of the link thread: a round never runs inside one, and one that pauses
// polling stops a round after the exchange under way.
TEST_F(ExtraReadsTest, NeverSendsInsideAnAction)
{
    onLink([this] { poller.start(); });
    // An action: pauses polling, exchanges, resumes; the round is asked for in the middle of it.
    std::promise<void> actionDone;
    link.post([&] {
        poller.PausePolling();
        reads->request();
        SendCommand(*port, "A");
        linkSleep(300ms);
        SendCommand(*port, "A");
        poller.ResumePolling();
        actionDone.set_value();
    });
    actionDone.get_future().wait();
    for (int i = 0; i < 300 && fedSoFar().size() < 3; ++i)
        std::this_thread::sleep_for(10ms);
    const QByteArray sent = ups->received();
    const qsizetype first = sent.indexOf('A');
    const qsizetype second = sent.indexOf('A', first + 1);
    ASSERT_GE(second, 0);
    EXPECT_FALSE(sent.mid(first, second - first).contains('p')) << sent.toStdString();
    EXPECT_GT(sent.indexOf('p'), second);
    EXPECT_EQ(fedSoFar().size(), 3);
}

} // namespace
