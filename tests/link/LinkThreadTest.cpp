/*
 * Checks how the link thread shares one thread between posted jobs, background steps, timers,
 * hang-up watches and idle work. The tests start a LinkThread, give it lambdas that record what
 * happened, and carry the results back through promises, atomics or a mutex, because the checks
 * run on another thread. Jobs keep their posting order, and a shutdown cuts waits short, drops
 * what is still queued and refuses later posts. One table-driven test puts the thread into its
 * different waits and times how fast the matching event ends them.
 */
#include "link/LinkThread.h"

#include "link/SerialDevice.h"
#include "support/PtyPeer.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>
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
            // fetch_add returns the count before the addition, so anything but 0 means that
            // another job was still inside.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    std::promise<std::vector<int>> seen;
    // Posted last, so it runs after the fifty jobs and copies their finished list. The promise
    // carries the copy to this thread without a lock.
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
    // The result steers the thread: true asks for another step, false makes it idle until
    // something wakes it. Set before start(), so the steps begin with the thread.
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
    // A step sleeps for 5 ms, so 30 ms is enough for one already under way to finish before the
    // count is taken.
    std::this_thread::sleep_for(30ms);
    const int frozen = steps.load();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(steps.load(), frozen) << "an idle background is not called again until woken";
    paused = false;
    // Clearing the flag is not enough, because the idle thread does not look at it; wake() makes
    // it call the background again.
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
    // These two start with the value that would fail, so the checks also catch a first job that
    // did not get that far.
    std::atomic<bool> sleptFully{true};
    std::atomic<bool> waited{true};
    std::atomic<bool> dropped{true};
    std::atomic<bool> lastRan{false};
    link.post([&] {
        sleeping.set_value();
        sleptFully = link.sleepFor(10s);
        // The condition stays false, so just the stop can end this wait.
        waited = link.waitUntil([] { return false; });
    });
    link.post([&] { dropped = false; });
    // The first job must be running before the shutdown starts, or it could be dropped from the
    // queue itself. The second one is then certainly still waiting behind it.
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
    // Leaves time for an event that was already running when the timer was disabled, so the count
    // below is final.
    std::this_thread::sleep_for(30ms);
    const int stopped = fired.load();
    // 150 ms hold about seven periods of 20 ms; asking for three leaves room for a busy machine.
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
    // Adding the timers inside a job keeps the thread's own loop from firing them, so the explicit
    // runDueTimers call is the one pass being counted.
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
        // After 30 ms both 20 ms timers are due. The first event then lasts 60 ms, so its timer is
        // due again before the second has run; a pass that went back to it would starve the
        // second. The expected counts are therefore 1 and 1.
        std::this_thread::sleep_for(30ms);
        link.runDueTimers();
        // Read within the same job, before the loop can fire the timers again.
        counts.set_value({first.load(), second.load()});
    });
    EXPECT_EQ(counts.get_future().get(), std::make_pair(1, 1));
    link.shutdown({}, 2s);
}

namespace {

// Byte and JobDuringPortWait share one wait, on the serial device, and differ in what ends it.
enum class Source { Job, Wake, Timer, Notify, Stop, HangUp, Byte, JobDuringPortWait };

// Gets the link thread into the wait that `source` must end (its own deadline 30 s away or
// none), fires the source from this thread, and returns how long the wait took to end.
std::chrono::steady_clock::duration endWaitWith(Source source)
{
    LinkThread link;
    PtyPeer peer;
    SerialDevice device;
    if (!peer.ok() || !device.open(peer.path().toStdString()))
        return std::chrono::hours(1);
    std::promise<void> waiting;
    std::promise<void> ended;
    // Wake, timer and hang-up callbacks can run again, and setting a promise twice throws, so they
    // end the wait through this flag once. In the Notify case it is the condition being waited
    // for.
    std::atomic<bool> flag{false};
    std::atomic<bool> firstStep{true};
    auto endIt = [&ended] { ended.set_value(); };
    std::thread stopper;

    // This first switch prepares the wait before the thread starts; the second one, further down,
    // fires the event that ends it.
    switch (source) {
    case Source::Job:
    case Source::Timer:
        link.post([&] { waiting.set_value(); }); // then idle, with neither timers nor work
        break;
    case Source::Wake:
        link.setBackground([&] {
            // The first call announces the idle state and returns false, so a second call can come
            // about just through a wake-up.
            if (firstStep.exchange(false)) {
                waiting.set_value();
                return false; // idle until woken
            }
            if (!flag.exchange(true))
                endIt();
            return false;
        });
        break;
    case Source::Notify:
        link.post([&] {
            waiting.set_value();
            if (link.waitUntil([&] { return flag.load(); }))
                endIt();
        });
        break;
    case Source::Stop:
        link.post([&] {
            waiting.set_value();
            if (!link.sleepFor(30s))
                endIt();
        });
        break;
    case Source::HangUp:
        // The watch is given a function and not a number, so it can follow the device when its
        // descriptor changes.
        link.addHangUpWatch([&] { return device.descriptor(); },
                            [&] {
                                device.close(); // watched no more
                                if (!flag.exchange(true))
                                    endIt();
                            });
        link.post([&] { waiting.set_value(); });
        break;
    case Source::Byte:
    case Source::JobDuringPortWait:
        link.post([&, source] {
            // Yields the descriptor that readSome watches beside the port, so that a posted job
            // can break into the read. A negative value counts as failure below. endKickWait
            // closes the bracket and is told whether the read was interrupted.
            const int kick = link.beginKickWait();
            waiting.set_value();
            unsigned char byte = 0;
            std::size_t got = 0;
            const auto result = device.readSome(&byte, 1, got, std::chrono::steady_clock::now() + 30s, kick);
            link.endKickWait(result == SerialDevice::ReadResult::Interrupted);
            // A byte must end the read as Data, a posted job as Interrupted.
            const auto wanted = source == Source::Byte ? SerialDevice::ReadResult::Data
                                                       : SerialDevice::ReadResult::Interrupted;
            if (kick >= 0 && result == wanted)
                endIt();
        });
        break;
    }
    link.start();
    if (waiting.get_future().wait_for(10s) != std::future_status::ready)
        return std::chrono::hours(1);
    std::this_thread::sleep_for(50ms); // well inside the wait by now
    const auto t0 = std::chrono::steady_clock::now();
    switch (source) {
    case Source::Job:
    case Source::JobDuringPortWait:
        link.post(endIt);
        break;
    case Source::Wake:
        link.wake();
        break;
    case Source::Timer:
        // The idle thread has no deadline at this point, so adding the timer must itself wake it
        // to take the new one into account.
        link.addTimer(
            10ms,
            [&] {
                if (!flag.exchange(true))
                    endIt();
            },
            true);
        break;
    case Source::Notify:
        // Set before the notification, so that the condition is true when the waiter looks at it
        // again.
        flag = true;
        link.notifyWaiters();
        break;
    case Source::Stop:
        // Run beside this thread because shutdown waits for the link thread; the clock can then
        // stop at the end of the sleep and not at the end of the thread.
        stopper = std::thread([&] { link.shutdown({}, 10s); });
        break;
    case Source::HangUp:
        peer.hangUp();
        break;
    case Source::Byte:
        peer.send(QByteArray(1, 'x'));
        break;
    }
    const bool inTime = ended.get_future().wait_for(10s) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - t0;
    if (stopper.joinable())
        stopper.join();
    else
        link.shutdown({}, 10s);
    return inTime ? took : std::chrono::hours(1);
}

} // namespace

// Every wait of the link thread is the one ppoll on its eventfd (beside the port when one is
// watched): each wake source ends it at once, far before its own deadline.
TEST(LinkThread, TheOneWaitEndsForEachWakeSource)
{
    const struct
    {
        const char *name;
        Source source;
    } cases[] = {
        {"a job into the idle wait", Source::Job},
        {"wake() into the idle wait", Source::Wake},
        {"a timer added to the idle wait", Source::Timer},
        {"notifyWaiters() into waitUntil", Source::Notify},
        {"a stop into a sleep", Source::Stop},
        {"a hang-up into the idle wait", Source::HangUp},
        {"a byte into the port wait", Source::Byte},
        {"a job into the port wait", Source::JobDuringPortWait},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Far below the 30 s deadlines inside the waits, so a wait that ran out by itself cannot
        // pass.
        EXPECT_LT(endWaitWith(c.source), 5s);
    }
}

TEST(LinkThread, IdleWorkRunsWhenDueOrOnInputNeverInsideAJobsTimedWaitsButInItsQuestions)
{
    using Clock = LinkThread::Clock;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    LinkThread link;
    std::mutex mutex; // guards runs and due
    // The flag tells why the work ran: true for waiting input, false for its due time.
    std::vector<std::pair<bool, Clock::time_point>> runs;
    Clock::time_point due = Clock::now() + 100ms;
    // Three functions make up the idle work: when it is next due, which descriptor signals input,
    // and the work itself, which is told whether input is waiting.
    link.setIdleWork({[&] {
                          std::lock_guard lock(mutex);
                          return due;
                      },
                      [&] { return pipeFds[0]; },
                      [&](bool input) {
                          if (input) {
                              char buffer[64];
                              // The byte must be taken out, or the pipe would stay readable and
                              // the work would be run again straight away.
                              [[maybe_unused]] const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
                          }
                          std::lock_guard lock(mutex);
                          runs.emplace_back(input, Clock::now());
                          if (!input)
                              due = Clock::time_point::max(); // done: only input from now on
                      }});
    const auto started = Clock::now();
    link.start();
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return runs.size();
    };
    const auto waitForRuns = [&](std::size_t n) {
        // Polls for at most 200 × 5 ms, about one second, and then reports whether the count was
        // reached.
        for (int i = 0; i < 200 && count() < n; ++i)
            std::this_thread::sleep_for(5ms);
        return count() >= n;
    };

    // Due: it runs once at its time, and then not again while nothing is due.
    ASSERT_TRUE(waitForRuns(1));
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(runs.size(), 1u) << "nothing due, no input: it is not run again";
        EXPECT_FALSE(runs[0].first);
        EXPECT_GE(runs[0].second - started, 100ms);
    }

    // Input: it runs as soon as the input waits.
    const auto written = Clock::now();
    ASSERT_EQ(::write(pipeFds[1], "!", 1), 1);
    ASSERT_TRUE(waitForRuns(2));
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(runs[1].first);
        EXPECT_LT(runs[1].second - written, 50ms);
    }

    // Inside a job's timed wait it does not run; once the job is over it does.
    std::promise<Clock::time_point> jobEnded;
    link.post([&] {
        // Written from within the job, so input is already waiting during the whole 150 ms sleep;
        // a run that disturbed it would carry a time before `ended`.
        ASSERT_EQ(::write(pipeFds[1], "%", 1), 1);
        link.sleepFor(150ms);
        jobEnded.set_value(Clock::now());
    });
    const Clock::time_point ended = jobEnded.get_future().get();
    ASSERT_TRUE(waitForRuns(3));
    {
        std::lock_guard lock(mutex);
        EXPECT_GE(runs[2].second, ended) << "the job's own wait is not disturbed";
    }

    // A question's wait inside a job: the idle work goes on meanwhile.
    std::atomic<bool> answered{false};
    std::promise<bool> questionEnded;
    link.post([&] { questionEnded.set_value(link.waitUntilDoingIdleWork([&] { return answered.load(); })); });
    // Gives the job time to enter its question, so that the byte arrives while the wait is open.
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(::write(pipeFds[1], "$", 1), 1);
    // Checked before the answer is given, which shows that the work ran during the wait and not
    // after it.
    EXPECT_TRUE(waitForRuns(4)) << "input read while the question is open";
    answered = true;
    link.notifyWaiters();
    EXPECT_TRUE(questionEnded.get_future().get());

    // The thread watches the read end of the pipe, so it has to stop before the descriptors are
    // closed.
    link.shutdown({}, 2s);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}
