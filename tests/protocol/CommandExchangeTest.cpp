#include "protocol/CommandExchange.h"

#include "common/Waits.h"
#include "link/ComportDriverThread.h"
#include "sim/SimulatedUps.h"

#include <future>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

using SteadyClock = std::chrono::steady_clock;

// An exchange that makes all its reads lasts at least this long: every one of the 16 reads
// ends with a quiet one-byte read of 71 ms, and the reads are 10 ms apart. Fifteen reads stay
// clearly below it. Written out from the protocol, not taken from the waits under test.
constexpr auto kAllReadsFloor = 16 * 71ms + 15 * 10ms;
// An exchange that ends with the read that brought its line end stays well below two reads of
// a silent unit plus the split reply's 150 ms pause.
constexpr auto kEndedEarlyCeiling = 600ms;

// The exchange on a real port (the slave side of the simulated unit's pty), run on the
// test's own thread as the link thread would run it.
class CommandExchangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::SimOptions options;
        options.replyDelayMs = 2;
        ups = std::make_unique<sim::SimulatedUps>(options);
        ASSERT_TRUE(ups->start());
        auto map = std::make_shared<PortMap>();
        map->setDevicePath(0, ups->devicePath());
        port = std::make_unique<TComportDriverThread>(nullptr, map);
        port->OpenPort();
        ASSERT_EQ(port->OpenOk(), 1);
    }

    QByteArray exchange(const QByteArray &command)
    {
        const auto start = SteadyClock::now();
        QByteArray reply = SendCommand(*port, command);
        lastDuration = SteadyClock::now() - start;
        return reply;
    }

    // The unit answers nothing but "Y" until it is in smart mode.
    void enterSmartMode() { ASSERT_EQ(exchange("Y"), "SM"); }

    // Waits until the unit has put `count` bytes on the line towards the host.
    bool unitHasSent(std::size_t count)
    {
        for (int i = 0; i < 200; ++i) {
            std::size_t sent = 0;
            for (const auto &b : ups->log())
                sent += b.fromHost ? 0 : 1;
            if (sent >= count)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    std::unique_ptr<sim::SimulatedUps> ups;
    std::unique_ptr<TComportDriverThread> port;
    SteadyClock::duration lastDuration{};
};

struct ReplyCase
{
    const char *name;
    char command;
    QByteArray unitReply; // what the unit answers, before its CR LF; empty: its own answer
    sim::Fault fault;
    QByteArray appended; // sent in the same write, right after the reply's CR LF
    QByteArray expected;
    bool allReads; // no read brings a line end, so all 16 are made
};

void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class CommandExchangeReplies : public CommandExchangeTest, public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P(CommandExchangeReplies, CollectsTheReplyLine)
{
    const ReplyCase &c = GetParam();
    if (!c.unitReply.isEmpty())
        ups->setReply(c.command, c.unitReply);
    if (c.command != 'Y')
        enterSmartMode();
    ups->setFault(c.fault);
    ups->appendToNextReply(c.appended);

    EXPECT_EQ(exchange(QByteArray(1, c.command)), c.expected);
    if (c.allReads) {
        EXPECT_GE(lastDuration, kAllReadsFloor) << "the reply is taken only after the 16th read";
    } else {
        EXPECT_LT(lastDuration, kEndedEarlyCeiling) << "the read that brings a line end ends the exchange";
    }
}

const QByteArray kSerial = "QS0123456789";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandExchangeReplies,
    ::testing::Values(
        ReplyCase{"SmartMode", 'Y', {}, sim::Fault::None, {}, "SM", false},
        ReplyCase{"NoAnswerIsAbsent", 'Y', {}, sim::Fault::Silent, {}, absentReply(), true},
        // The first half comes 150 ms before the second, so two reads collect it.
        ReplyCase{"SplitOverTwoReads", 'n', kSerial, sim::Fault::SplitReply, {}, kSerial, false},
        ReplyCase{"AlertAfterLineEndStaysAtTheEnd", 'n', kSerial, sim::Fault::None, "!", kSerial + "!",
                  false},
        // Only the first CR and the first LF are removed.
        ReplyCase{"TwoLinesInOneRead", 'c', "A\r\nB", sim::Fault::None, {}, "AB\r\n", false},
        ReplyCase{"NulBytesDropped", 'n', kSerial, sim::Fault::NulBytes, {}, kSerial, false},
        // A CR alone is a line end too.
        ReplyCase{
            "CarriageReturnAloneEndsTheLine", 'n', kSerial + "\r", sim::Fault::NoLineEnd, {}, kSerial, false},
        ReplyCase{"NoLineEndTakenUnchanged", 'n', kSerial, sim::Fault::NoLineEnd, {}, kSerial, true}),
    [](const ::testing::TestParamInfo<ReplyCase> &info) { return std::string(info.param.name); });

TEST_F(CommandExchangeTest, NulCommandWhoseDrainBringsALineEndReadsNothingAfterTheWrite)
{
    ups->sendUnsolicited("\r\n");
    // Arrives well after the drain: a read after the write would collect it.
    ups->sendUnsolicited("late\r\n", 400);

    EXPECT_EQ(exchange(QByteArray(1, '\0')), absentReply());

    ASSERT_TRUE(ups->waitForReceived(1, 1000));
    EXPECT_EQ(ups->received(), QByteArray(1, '\0')) << "the NUL byte is all the unit gets";
    QByteArray left;
    for (int i = 0; i < 20 && left.isEmpty(); ++i)
        port->ReadPending(left);
    EXPECT_EQ(left, "late\r\n") << "the line after the write is still waiting, unread";
}

TEST_F(CommandExchangeTest, WhatFollowsTheLineEndIsToldApartButStaysInTheReply)
{
    enterSmartMode();
    ups->appendToNextReply("!%");
    QByteArray after;
    EXPECT_EQ(SendCommand(*port, "n", after), ups->reply('n') + "!%");
    EXPECT_EQ(after, "!%");
    EXPECT_EQ(SendCommand(*port, "n", after), ups->reply('n'));
    EXPECT_TRUE(after.isEmpty());
    ups->setFault(sim::Fault::Silent);
    EXPECT_EQ(SendCommand(*port, "n", after), absentReply());
    EXPECT_TRUE(after.isEmpty());
}

TEST_F(CommandExchangeTest, ClearInputDiscardsWaitingInput)
{
    enterSmartMode();
    ups->clearLog();
    ups->sendUnsolicited("junk");
    ASSERT_TRUE(unitHasSent(4));

    ClearInput(*port);

    EXPECT_EQ(exchange("Y"), "SM");
}

TEST_F(CommandExchangeTest, EndlessStreamEndsTheExchange)
{
    // A small input queue bounds each read to a few bytes, so the 16 reads end soon.
    constexpr int kQueue = 16;
    port->setComPortInputBufferSize(kQueue);
    ups->setFault(sim::Fault::EndlessStream);

    auto pending = std::async(std::launch::async, [this] { return SendCommand(*port, "Y"); });
    const bool ended = pending.wait_for(60s) == std::future_status::ready;
    if (!ended)
        ups->setFault(sim::Fault::None); // a quiet line lets a read that never ends come back
    ASSERT_TRUE(ended) << "the exchange hangs on the stream";
    const QByteArray reply = pending.get();

    EXPECT_FALSE(reply.isEmpty());
    EXPECT_NE(reply, absentReply());
    EXPECT_FALSE(reply.contains('\r') || reply.contains('\n'));
    EXPECT_LE(reply.size(), 16 * kQueue) << "more than 16 reads";
}

TEST_F(CommandExchangeTest, PulledCableEndsTheExchangeAtOnceAndIsNotSilence)
{
    enterSmartMode();
    int losses = 0;
    port->OnLinkLost = [&](TComportDriverThread *) { ++losses; };
    ups->pullCable();

    EXPECT_EQ(exchange("Y"), absentReply());
    EXPECT_LT(lastDuration, 200ms) << "a hung-up line is not waited out as silence";
    EXPECT_TRUE(port->LinkLost());
    EXPECT_EQ(exchange("Y"), absentReply());
    EXPECT_LT(lastDuration, 50ms) << "a lost port is not read again";
    EXPECT_EQ(losses, 1) << "one loss, reported once";
    EXPECT_THROW(port->SendText("Y"), ComportError) << "an action's write fails";
}

} // namespace

namespace {

// One exchange of a row: the command and how much later than usual the unit begins its reply.
struct HeldExchange
{
    char command;
    int heldBackMs;
};

struct LateReplyRow
{
    const char *name;
    std::vector<HeldExchange> exchanges;
};

void PrintTo(const LateReplyRow &row, std::ostream *os)
{
    *os << row.name;
}

// A paced unit (2400 bit/s) answering 20 ms after each command; some replies held back.
class LateReplies : public ::testing::TestWithParam<LateReplyRow>
{
protected:
    static constexpr int kReplyDelayMs = 20;

    void SetUp() override
    {
        sim::SimOptions options;
        options.paced = true;
        options.replyDelayMs = kReplyDelayMs;
        ups = std::make_unique<sim::SimulatedUps>(options);
        ASSERT_TRUE(ups->start());
        auto map = std::make_shared<PortMap>();
        map->setDevicePath(0, ups->devicePath());
        port = std::make_unique<TComportDriverThread>(nullptr, map);
        port->OpenPort();
        ASSERT_EQ(port->OpenOk(), 1);
        ASSERT_EQ(SendCommand(*port, "Y"), "SM");
    }

    // What the exchange must wait at least: the reply's delay to its first byte, the time its
    // other bytes and CR LF take on the line, the 71 ms of quiet after its last byte that end its
    // read and the 10 ms after that. Written out from the protocol.
    std::chrono::microseconds floorOf(char command, int heldBackMs) const
    {
        const auto bytes = ups->reply(command).size() + 2;
        return std::chrono::milliseconds(kReplyDelayMs + heldBackMs) +
               std::chrono::microseconds(4167) * (bytes - 1) + 71ms + 10ms;
    }

    std::unique_ptr<sim::SimulatedUps> ups;
    std::unique_ptr<TComportDriverThread> port;
};

} // namespace

TEST_P(LateReplies, EachExchangeEndsAtItsReplysEndPlusItsWaits)
{
    // A reply that comes within the 16 reads is late only for itself: neither the exchanges of
    // other commands after it nor later exchanges of its own command wait for that lateness again.
    for (const HeldExchange &e : GetParam().exchanges) {
        SCOPED_TRACE(testing::Message() << e.command << " held back by " << e.heldBackMs << " ms");
        if (e.heldBackMs > 0)
            ups->holdBackReply(e.command, e.heldBackMs);
        const QByteArray expected = ups->reply(e.command);
        const auto start = SteadyClock::now();
        EXPECT_EQ(SendCommand(*port, QByteArray(1, e.command)), expected);
        const auto took = SteadyClock::now() - start;
        const auto floor = floorOf(e.command, e.heldBackMs);
        EXPECT_GE(took, floor - 2ms);
        // A read that began before the reply takes it at its first byte; one between two reads
        // costs the 10 ms between them at most. The rest is the machine's scheduling.
        EXPECT_LT(took, floor + 45ms)
            << "floor " << floor.count() << " us, took "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us";
    }
}

INSTANTIATE_TEST_SUITE_P(
    HeldBack, LateReplies,
    ::testing::Values(LateReplyRow{"OnTime", {{'x', 0}, {'x', 0}, {'n', 0}, {'x', 0}}},
                      LateReplyRow{"By200ms", {{'x', 200}, {'x', 0}, {'n', 0}, {'x', 100}, {'x', 0}}},
                      LateReplyRow{"By500ms", {{'x', 500}, {'x', 0}, {'n', 0}, {'x', 250}, {'x', 0}}},
                      LateReplyRow{"By900ms",
                                   {{'m', 900}, {'m', 0}, {'n', 0}, {'m', 580}, {'x', 0}, {'m', 0}}}),
    [](const ::testing::TestParamInfo<LateReplyRow> &info) { return std::string(info.param.name); });
