#include "common/ThreadHandOver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace kestrel {
namespace {

// What a call carries is written by the handing thread and read by the receiving one: the
// hand-over must order the two (ThreadSanitizer runs this test), keep the calls in the order
// handed and lose none, whatever the two threads do meanwhile.
TEST(ThreadHandOver, CallsFromAnotherThreadRunHereInOrderWithWhatTheyCarry)
{
    ThreadHandOver handOver;
    std::vector<int> seen;
    const std::thread::id here = std::this_thread::get_id();
    bool allHere = true;
    constexpr int Calls = 2000;
    std::thread sender([&] {
        for (int i = 0; i < Calls; ++i) {
            auto carried = std::make_unique<std::vector<int>>(3, i);
            handOver.post(
                [&seen, &allHere, here, i, carried = std::shared_ptr<std::vector<int>>(std::move(carried))] {
                    allHere = allHere && std::this_thread::get_id() == here;
                    seen.push_back((*carried)[0] + (*carried)[2] - i);
                });
            if (i % 97 == 0)
                std::this_thread::yield();
        }
    });
    QElapsedTimer timer;
    timer.start();
    while (seen.size() < Calls && timer.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    sender.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), static_cast<size_t>(Calls));
    for (int i = 0; i < Calls; ++i)
        ASSERT_EQ(seen[static_cast<size_t>(i)], i) << "call " << i;
    EXPECT_TRUE(allHere);
}

TEST(ThreadHandOver, CallsStillWaitingWhenItEndsAreDropped)
{
    int ran = 0;
    {
        ThreadHandOver handOver;
        std::thread([&] { handOver.post([&ran] { ++ran; }); }).join();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
}

} // namespace
} // namespace kestrel
