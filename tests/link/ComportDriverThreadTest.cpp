#include "link/ComportDriverThread.h"

#include "link/LinkThread.h"
#include "support/PtyPeer.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<const PortMap> mapTo(const QString &com1)
{
    auto map = std::make_shared<PortMap>();
    map->setDevicePath(0, com1);
    return map;
}

class ComportOnPty : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(peer.ok()); }
    PtyPeer peer;
};

} // namespace

TEST(ComportDriverThread, ConstructedWithTheDocumentedValues)
{
    TComportDriverThread port;
    EXPECT_FALSE(port.Active());
    EXPECT_EQ(port.ComPort(), pnCOM1);
    EXPECT_EQ(port.ComPortSpeed(), br2400);
    EXPECT_EQ(port.ComPortDataBits(), db8BITS);
    EXPECT_EQ(port.ComPortStopBits(), sb1BITS);
    EXPECT_EQ(port.ComPortParity(), ptNONE);
    EXPECT_EQ(port.ComPortHwHandshaking(), hhNONE);
    EXPECT_EQ(port.ComPortSwHandshaking(), shNONE);
    EXPECT_EQ(port.ComPortInputBufferSize(), 2048);
    EXPECT_EQ(port.ComPortOutputBufferSize(), 2048);
    EXPECT_EQ(port.ComPortPollingDelay(), 500);
    EXPECT_EQ(port.TimeOut(), 30);
    EXPECT_EQ(port.OpenOk, 0);
    EXPECT_EQ(port.DataArrived, 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.portName(), QStringLiteral("COM1"));
    EXPECT_EQ(baudRateValue(br110), 110);
    EXPECT_EQ(baudRateValue(br56000), 56000);
    EXPECT_EQ(baudRateValue(br115200), 115200);
}

TEST(ComportDriverThread, APortThatDoesNotExistHoldsAnInvalidHandle)
{
    TComportDriverThread port(nullptr, mapTo(QStringLiteral("/dev/kestrel-no-such-port")));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(port.OpenPort());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1000ms)
        << "the open pause happens after a failed open too";
    EXPECT_EQ(port.OpenOk, 0);
    EXPECT_TRUE(port.IsOpen());
    QByteArray text = "stale";
    EXPECT_EQ(port.ReadPending(text), 0);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_FALSE(port.WriteBytes("Y", 1));
    try {
        port.SendText("Y");
        FAIL() << "SendText must raise";
    } catch (const ComportError &e) {
        EXPECT_EQ(e.HelpContext(), 102);
        EXPECT_STREQ(e.what(), "Could not send to COM-port !");
    }
    // A held (invalid) handle: a second open does nothing and reports OpenOk 0.
    EXPECT_TRUE(port.OpenPort());
    EXPECT_EQ(port.OpenOk, 0);
}

TEST_F(ComportOnPty, OpensConfiguresAndRefusesASecondOpener)
{
    TComportDriverThread first(nullptr, mapTo(peer.path()));
    first.setComPortHwHandshaking(hhRTSCTS);
    ASSERT_TRUE(first.OpenPort());
    EXPECT_EQ(first.OpenOk, 1);

    // Setting the port name while a handle is held changes nothing.
    first.setComPort(pnCOM2);
    EXPECT_EQ(first.ComPort(), pnCOM1);

    TComportDriverThread second(nullptr, mapTo(peer.path()));
    ASSERT_TRUE(second.OpenPort());
    EXPECT_EQ(second.OpenOk, 0) << "a port another opener holds must not open (also as root)";

    first.ClosePort();
    EXPECT_FALSE(first.IsOpen());
    second.ClosePort();
    ASSERT_TRUE(second.OpenPort());
    EXPECT_EQ(second.OpenOk, 1) << "released ports open again";
}

TEST_F(ComportOnPty, ReadPendingDropsZeroBytesAndEndsWhenTheLineIsQuiet)
{
    TComportDriverThread port(nullptr, mapTo(peer.path()));
    port.OpenPort();
    peer.send(QByteArray("S\0M\r\n", 5));
    QByteArray text;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(port.ReadPending(text), 4);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(text, QByteArray("SM\r\n"));
    EXPECT_GE(took, 71ms);

    EXPECT_TRUE(port.WriteBytes("Y", 1));
    EXPECT_EQ(peer.receive(), QByteArray("Y"));
    EXPECT_TRUE(port.SendText("AB"));
    EXPECT_EQ(peer.receive(), QByteArray("AB"));
}

TEST_F(ComportOnPty, AnEndlessStreamEndsARead)
{
    TComportDriverThread port(nullptr, mapTo(peer.path()));
    port.OpenPort();
    std::atomic<bool> run{true};
    std::thread flood([&] {
        const QByteArray junk(64, 'x');
        while (run)
            peer.send(junk);
    });
    QByteArray text;
    port.ReadPending(text);
    run = false;
    flood.join();
    EXPECT_LE(text.size(), port.ComPortInputBufferSize());
    EXPECT_GT(text.size(), 0);
}

TEST_F(ComportOnPty, APulledCableReadsAsSilence)
{
    TComportDriverThread port(nullptr, mapTo(peer.path()));
    port.OpenPort();
    peer.hangUp();
    QByteArray text;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(port.ReadPending(text), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 60ms) << "a hang-up must not make reads spin";
    EXPECT_FALSE(port.WriteBytes("Y", 1));
}

TEST_F(ComportOnPty, ActiveDrainsTheInputAndTheTimerRunsOnTheLinkThread)
{
    LinkThread link;
    link.start();
    std::promise<std::thread::id> timerThread;
    std::atomic<bool> delivered{false};
    auto port = std::make_shared<std::unique_ptr<TComportDriverThread>>();
    std::promise<void> created;
    link.post([&] {
        *port = std::make_unique<TComportDriverThread>(&link, mapTo(peer.path()));
        (*port)->OpenPort();
        created.set_value();
    });
    created.get_future().wait();
    peer.send("stale");
    std::this_thread::sleep_for(50ms);
    std::promise<QByteArray> leftOver;
    link.post([&] {
        (*port)->OnReceiveData = [&](TComportDriverThread *sender) {
            if (!delivered.exchange(true)) {
                EXPECT_EQ(sender->DataArrived, 1);
                timerThread.set_value(std::this_thread::get_id());
            }
        };
        (*port)->setActive(true); // drains "stale" before the timer is enabled
        int in = 0, out = 0;
        (*port)->QueueCounts(in, out);
        QByteArray rest;
        (*port)->ReadPending(rest);
        leftOver.set_value(rest);
    });
    EXPECT_EQ(leftOver.get_future().get(), QByteArray());
    EXPECT_FALSE(delivered);
    peer.send("!");
    auto f = timerThread.get_future();
    ASSERT_EQ(f.wait_for(3s), std::future_status::ready) << "a timer event reports waiting input";
    EXPECT_NE(f.get(), std::this_thread::get_id());
    link.post([&] { port->reset(); }); // destroyed on its own thread: its timer ends first
    link.shutdown({}, 2s);
}
