#include "link/LinkThread.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <vector>

using namespace kestrel;
using namespace std::chrono_literals;

TEST(LinkThread, RunsPostedJobsOneAtATimeInOrder)
{
    LinkThread link;
    link.start();
    std::vector<int> order; // touched only by jobs, which never overlap
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 50; ++i) {
        link.post([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    std::promise<std::vector<int>> seen;
    link.post([&] { seen.set_value(order); });
    const auto result = seen.get_future().get();
    ASSERT_EQ(result.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(result[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(LinkThread, BackgroundStepsYieldToJobsAndSleepWhenIdle)
{
    LinkThread link;
    std::atomic<int> steps{0};
    std::atomic<bool> paused{false};
    link.setBackground([&] {
        if (paused)
            return false;
        ++steps;
        return linkSleep(5ms);
    });
    link.start();
    std::this_thread::sleep_for(50ms);
    EXPECT_GT(steps.load(), 0);

    std::promise<void> ran;
    link.post([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(1s), std::future_status::ready) << "a job runs between steps";

    paused = true;
    std::this_thread::sleep_for(30ms);
    const int frozen = steps.load();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(steps.load(), frozen) << "an idle background is not called again until woken";
    paused = false;
    link.wake();
    std::this_thread::sleep_for(50ms);
    EXPECT_GT(steps.load(), frozen);
    link.shutdown({}, 2s);
}

TEST(LinkThread, ShutdownCutsWaitsShortDropsQueuedJobsAndRunsTheLastJob)
{
    LinkThread link;
    link.start();
    std::promise<void> sleeping;
    std::atomic<bool> sleptFully{true};
    std::atomic<bool> waited{true};
    std::atomic<bool> dropped{true};
    std::atomic<bool> lastRan{false};
    link.post([&] {
        sleeping.set_value();
        sleptFully = link.sleepFor(10s);
        waited = link.waitUntil([] { return false; });
    });
    link.post([&] { dropped = false; });
    sleeping.get_future().wait();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(link.shutdown([&] { lastRan = true; }, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_FALSE(sleptFully);
    EXPECT_FALSE(waited);
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(lastRan);
    EXPECT_FALSE(link.post([] {}));
}

TEST(LinkThread, TimersFireOnTheLinkThreadOnlyWhileEnabled)
{
    LinkThread link;
    link.start();
    std::atomic<int> fired{0};
    std::atomic<bool> onLinkThread{true};
    const int id = link.addTimer(
        20ms,
        [&] {
            if (LinkThread::current() != &link)
                onLinkThread = false;
            ++fired;
        },
        true);
    std::this_thread::sleep_for(150ms);
    link.setTimerEnabled(id, false);
    std::this_thread::sleep_for(30ms);
    const int stopped = fired.load();
    EXPECT_GE(stopped, 3);
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(fired.load(), stopped);
    EXPECT_TRUE(onLinkThread);
    link.removeTimer(id);
    link.shutdown({}, 2s);
}

TEST(LinkThread, EveryDueTimerRunsOnceEvenWhenEventsOutlastThePeriod)
{
    LinkThread link;
    link.start();
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::promise<std::pair<int, int>> counts;
    link.post([&] {
        // Like the two serial components: each first event opens a port and pauses longer
        // than the timer period.
        link.addTimer(
            20ms,
            [&] {
                ++first;
                std::this_thread::sleep_for(60ms);
            },
            true);
        link.addTimer(
            20ms,
            [&] {
                ++second;
                std::this_thread::sleep_for(60ms);
            },
            true);
        std::this_thread::sleep_for(30ms);
        link.runDueTimers();
        counts.set_value({first.load(), second.load()});
    });
    EXPECT_EQ(counts.get_future().get(), std::make_pair(1, 1));
    link.shutdown({}, 2s);
}
