/*
 * Code posted to the link thread runs work on the GUI thread and blocks for a reply there, ending
 * with a value or, once the link shuts down, with nullopt. The test's own thread plays the GUI, so
 * it has to keep its event loop turning while the link thread waits.
 */
#include "monitor/LinkBridge.h"

#include "link/LinkThread.h"
#include "protocol/CommandExchange.h"
#include "support/GuiWait.h"

#include <QObject>
#include <QThread>
#include <future>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

TEST(LinkBridge, RunsOnTheGuiThreadAndWaitsForTheAnswer)
{
    QObject gui;
    LinkThread link;
    LinkBridge bridge(link);
    link.start();
    std::promise<std::optional<int>> answered;
    std::atomic<bool> ranOnGui{false};
    bridge.post([&] {
        bridge.onGuiAndWait([&] { ranOnGui = QThread::currentThread() == gui.thread(); });
        answered.set_value(bridge.ask([](LinkBridge::Answer answer) { answer(7); }));
    });
    auto result = answered.get_future();
    // Polled with a zero timeout: a plain get() would stop the loop that onGuiAndWait needs, and
    // both threads would wait for each other.
    ASSERT_TRUE(waitFor([&] { return result.wait_for(0s) == std::future_status::ready; }, 5s));
    EXPECT_TRUE(ranOnGui);
    EXPECT_EQ(result.get(), 7);
    link.shutdown({}, 2s);
}

TEST(LinkBridge, ShutdownReleasesAQuestionNobodyAnswers)
{
    QObject gui;
    LinkThread link;
    LinkBridge bridge(link);
    link.start();
    std::promise<std::optional<int>> answered;
    std::atomic<bool> asked{false};
    // The callback drops its Answer uncalled, so only shutdown can end the ask.
    bridge.post([&] { answered.set_value(bridge.ask([&](LinkBridge::Answer) { asked = true; })); });
    ASSERT_TRUE(waitFor([&] { return asked.load(); }, 5s));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(link.shutdown({}, 2s));
    // Far below the 2 s limit, so the question was released rather than timed out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_EQ(answered.get_future().get(), std::nullopt);
}

TEST(ThreadRoleDeathTest, WaitingForTheUpsOnTheGuiThreadIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(linkSleep(1ms), "linkSleep waits for the UPS and must not run on the GUI thread");
}
