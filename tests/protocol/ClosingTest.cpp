#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "protocol/CommandExchange.h"
#include "sim/SimulatedUps.h"

#include <future>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// Closing while the unit is still composing a slow reply: the exchange under way gets its
// whole reply, and only then does the closing "R" go out.
TEST(Closing, TheExchangeUnderWayFinishesBeforeTheClosingR)
{
    sim::SimOptions options;
    options.replyDelayMs = 400;
    options.paced = true;
    sim::SimulatedUps ups(options);
    ASSERT_TRUE(ups.start());
    auto map = std::make_shared<PortMap>();
    map->setDevicePath(0, ups.devicePath());

    LinkThread link;
    link.start();
    std::unique_ptr<TComportDriverThread> port;
    std::promise<QByteArray> smartMode;
    link.post([&] {
        port = std::make_unique<TComportDriverThread>(&link, map);
        port->OpenPort();
        smartMode.set_value(SendCommand(*port, "Y"));
    });
    ASSERT_EQ(smartMode.get_future().get(), "SM");

    std::promise<QByteArray> serial;
    link.post([&] { serial.set_value(SendCommand(*port, "n")); });
    ASSERT_TRUE(ups.waitForReceived(2, 2000));
    std::this_thread::sleep_for(100ms); // inside the exchange, long before the reply
    EXPECT_TRUE(link.shutdown(
        [&] {
            SendCommand(*port, "R");
            port.reset();
        },
        5s));

    EXPECT_EQ(serial.get_future().get(), ups.reply('n')) << "the reply under way is collected whole";
    // On the line: the whole reply to "n" has left before the "R" arrives.
    const auto log = ups.log();
    auto r = std::find_if(log.begin(), log.end(),
                          [](const sim::LoggedByte &b) { return b.fromHost && b.byte == 'R'; });
    ASSERT_NE(r, log.end());
    int lineEndsBeforeR = 0;
    for (auto it = log.begin(); it != r; ++it)
        lineEndsBeforeR += (!it->fromHost && it->byte == '\n') ? 1 : 0;
    EXPECT_EQ(lineEndsBeforeR, 2) << "the replies to Y and n are complete before R";
}

} // namespace
