/*
 * Tests the simulated unit over its pty, byte by byte as a host sees it, and its moving demo
 * readings through direct calls. Fixture tests begin with startUnit(), which starts a unit, opens
 * the host's end and, unless told otherwise, enters smart mode. After that ask() exchanges one
 * command for one reply line, while readCount() and readFor() on the client catch alert bytes,
 * which carry no CR LF. Through `ups` a test changes replies, sets faults and reads the timed log
 * of bytes. The DemoMotion tests pass their own times and need neither a pty nor waiting.
 */
#include "sim/SimulatedUps.h"

#include "sim/DemoMotion.h"
#include "sim/PtyClient.h"
#include "sim/UnitModel.h"

#include <QFileInfo>
#include <array>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <vector>

namespace kestrel::sim {
namespace {

using test::PtyClient;
using namespace std::chrono_literals;

// Delays short enough to wait out in a test. Where a test must look at the state before a delayed
// event, it raises that one delay over these values.
SimOptions quickOptions()
{
    SimOptions options;
    options.replyDelayMs = 1;
    options.eepromAlertDelayMs = 20;
    options.powerFailRestoreMs = 60;
    options.calibrationMs = 80;
    return options;
}

class SimulatedUpsTest : public ::testing::Test
{
protected:
    // A unit on its own pty, with the host's end open and the unit in smart mode.
    void startUnit(SimOptions options = quickOptions(), bool smartMode = true)
    {
        // May be called again within a test: both pointers are replaced, so the new unit has its
        // starting registers, is out of smart mode and takes its own options.
        ups = std::make_unique<SimulatedUps>(options);
        ASSERT_TRUE(ups->start());
        client = std::make_unique<PtyClient>(ups->devicePath());
        ASSERT_TRUE(client->isOpen());
        if (smartMode) {
            ASSERT_EQ(client->ask("Y"), "SM");
        }
    }

    QByteArray ask(QByteArrayView command) { return client->ask(command); }

    // Declared before the client, so at the end of a test the host's descriptor is closed before
    // the unit is destroyed.
    std::unique_ptr<SimulatedUps> ups;
    std::unique_ptr<PtyClient> client;
};

TEST_F(SimulatedUpsTest, AnswersEveryQueryWithItsValueAndCrLf)
{
    SimOptions options = quickOptions();
    options.vReply = "IWI";
    options.modelName = "SMART-UPS 1000";
    // Smart mode is left off because the test sends the first "Y" itself.
    startUnit(options, false);

    client->send("Y");
    // Read with readLine(), as ask() would strip the CR LF that is being checked. The cases below
    // check it too, since ask() marks a reply without one as "<no line>".
    EXPECT_EQ(client->readLine(), "SM\r\n");

    const std::pair<QByteArray, QByteArray> cases[] = {
        {"c", "UPS_IDEN"},
        {"m", "11/29/96"},
        {"n", "WS9643050926"},
        {"x", "11/29/96"},
        {"B", "27.65"},
        {"g", "024"},
        {">", "000"},
        {"k", "0"},
        {"E", "336"},
        {"s", "H"},
        {"o", "230"},
        {"N", "228.8"},
        {"l", "208"},
        {"L", "229.4"},
        {"M", "230.1"},
        {"u", "253"},
        {"O", "229.4"},
        {"C", "036.4"},
        {"F", "50.00"},
        {"j", "0042:"},
        {"P", "040.0"},
        {"f", "100.0"},
        {"Q", "08"},
        {"0", "A8"},
        {"4", "35"},
        {"5", "EF"},
        {"6", "F9"},
        {"b", "50.9.D"},
        {"y", "(C) APCC"},
        {"V", "IWI"},
        {"\x01", "SMART-UPS 1000"},
    };
    for (const auto &[command, expected] : cases) {
        SCOPED_TRACE(command.toStdString());
        EXPECT_EQ(ask(command), expected);
        // The value held by the unit must be the one that went over the line.
        EXPECT_EQ(ups->reply(command[0]), expected);
    }
}

TEST_F(SimulatedUpsTest, UnknownCommandsAnswerNaAndNulIsIgnored)
{
    startUnit();
    // "+" is unknown here because no value that can be stepped was read before it; after "u" it
    // would be a step.
    for (const char *command : {"Z", "2", "~", "+"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(ask(command), "NA");
    }
    // Had the NUL been answered, its line would come first.
    client->send(QByteArray("\0Y", 2));
    EXPECT_EQ(client->readLine(), "SM\r\n");
}

TEST_F(SimulatedUpsTest, OutOfSmartModeOnlyYIsAnswered)
{
    startUnit(quickOptions(), false);
    // Two commands are sent without reading. An answer to either would be the first line in the
    // queue, and ask("Y") would return it in place of "SM".
    client->send("BV");
    EXPECT_EQ(ask("Y"), "SM") << "B and V must go unanswered before the first Y";

    EXPECT_EQ(ask("R"), "BYE");
    client->send("Q");
    EXPECT_EQ(ask("Y"), "SM") << "after R, commands go unanswered until Y";
    EXPECT_EQ(ask("Q"), "08");

    ups->setReply('Y', "XX");
    EXPECT_EQ(ask("Y"), "XX");
}

TEST_F(SimulatedUpsTest, EepromParametersStepThroughTheirListsAndAlert)
{
    startUnit();
    struct Step
    {
        const char *parameter;
        const char *direction;
        const char *after;
    };
    // Run on one unit in this order: the "u" rows wrap both ways.
    const Step steps[] = {
        {"u", "+", "257"}, {"u", "-", "253"}, {"u", "-", "265"}, {"u", "+", "253"}, {"l", "+", "204"},
        {"o", "-", "225"}, {"e", "+", "15"},  {"s", "-", "A"},   {"q", "-", "10"},  {"p", "+", "180"},
        {"k", "+", "T"},   {"r", "+", "060"}, {"E", "-", "OFF"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.parameter) + step.direction);
        // "+" and "-" act on the value read last, so this query selects what the next line steps.
        ask(step.parameter);
        EXPECT_EQ(ask(step.direction), "OK");
        // The alert follows the "OK" by 20 ms. It has to be taken here, or the next reply would
        // read as "|257" instead of "257".
        EXPECT_EQ(client->readCount(1), "|");
        EXPECT_EQ(ask(step.parameter), step.after);
    }

    ask("B");
    EXPECT_EQ(ask("+"), "NA");
    // 60 ms is three times the alert delay, so a wrongly scheduled "|" would have arrived.
    EXPECT_EQ(client->readFor(60), "") << "a refused step must not announce an EEPROM change";
}

TEST_F(SimulatedUpsTest, TextValuesAreProgrammedCharacterByCharacter)
{
    startUnit();
    // The entry ends with its last position, not with a line end, so short texts are filled up
    // with blanks: 8 characters for "c", 14 for "n".
    const std::pair<QByteArray, QByteArray> cases[] = {{"c", "SRV1    "}, {"n", "AB1234567890  "}};
    for (const auto &[command, text] : cases) {
        SCOPED_TRACE(command.toStdString());
        ask(command);
        client->send("-");
        // Paced as a careful client does; the unit answers nothing until the last one.
        for (const char c : text) {
            // Does two jobs: it keeps the characters 50 ms apart, and it shows that the unit stays
            // quiet in the middle of an entry.
            EXPECT_EQ(client->readFor(50), "");
            client->send(QByteArrayView(&c, 1));
        }
        EXPECT_EQ(client->readLine(), "OK\r\n");
        EXPECT_EQ(client->readCount(1), "|");
        EXPECT_EQ(ask(command), text);
    }
}

TEST_F(SimulatedUpsTest, TextSentTooFastOrAbandonedLeavesTheOldText)
{
    SimOptions options = quickOptions();
    // Must lie above the 50 ms pauses of the paced entry, so as not to cut it off, and below the
    // 400 ms silence that is meant to end the last one.
    options.textEntryTimeoutMs = 300;
    startUnit(options);

    // All eight characters in one burst: collected, refused, nothing stored.
    ask("c");
    client->send("-");
    client->readFor(50);
    client->send("FASTNAME");
    EXPECT_EQ(client->readLine(), "NO\r\n");
    EXPECT_EQ(client->readFor(60), "") << "nothing was written, so no EEPROM alert";
    EXPECT_EQ(ask("c"), "UPS_IDEN");

    // One pair too close in an otherwise paced entry spoils it as well.
    ask("c");
    client->send("-");
    // Still eight characters, so the entry completes; only C and D arrive without a pause between
    // them.
    for (const char *chunk : {"A", "B", "CD", "E", "F", "G", "H"}) {
        client->readFor(50);
        client->send(chunk);
    }
    EXPECT_EQ(client->readLine(), "NO\r\n");
    EXPECT_EQ(ask("c"), "UPS_IDEN");

    // A client that stops mid-entry: after the time-out the unit takes commands again.
    ask("c");
    client->send("-");
    client->readFor(50);
    client->send("X");
    client->readFor(400);
    // Were the entry still open, this "c" would be taken as its second character and get no reply.
    EXPECT_EQ(ask("c"), "UPS_IDEN");
    EXPECT_EQ(client->readFor(60), "");
}

TEST_F(SimulatedUpsTest, SecondGenerationStepsRegistersWithKeysOnlyWithTheJumper)
{
    SimOptions options = quickOptions();
    // This reply to "V" makes the unit a second-generation one, on which "2", "3" and "4" are step
    // keys. The default unit answers "NA" to "2" and reads register 4 with "4".
    options.vReply = "HQD";
    options.eepromAlertDelayMs = 60000; // the "|" of each write is tested elsewhere
    startUnit(options);
    EXPECT_EQ(ask("C"), "036.4");
    for (const char *key : {"4", "2", "3"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(ask(key), "NO") << "no calibration mode without the jumper";
    }
    // The three refused keys must have left their registers as they were.
    EXPECT_EQ(ask("0"), "A8");
    EXPECT_EQ(ask("5"), "EF");
    EXPECT_EQ(ask("6"), "F9");

    options.calibrationJumper = true;
    // A new unit with the jumper fitted, so its registers start from A8, EF and F9 again.
    startUnit(options);
    EXPECT_EQ(ask("C"), "000.0") << "the jumper shorts the thermistor";
    // Each row holds the key, the register it steps and the value afterwards. The rows run on one
    // unit, so the second "4" goes on from A9 to AA.
    const std::array<std::array<const char *, 3>, 4> cases = {{
        {"4", "0", "A9"}, // "4" steps register 0 instead of reading register 4
        {"4", "0", "AA"},
        {"2", "5", "F0"},
        {"3", "6", "FA"},
    }};
    for (const auto &[key, reg, after] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(ask(key), "OK");
        EXPECT_EQ(ask(reg), after);
    }
    EXPECT_EQ(ask("+"), "NO") << "no programming mode on this generation";
    EXPECT_EQ(ask("1"), "NA");
    // Neither the refused "+" nor the unknown "1" may move the register.
    EXPECT_EQ(ask("0"), "AA");
}

TEST_F(SimulatedUpsTest, ThirdGenerationStepsRegistersInProgrammingMode)
{
    SimOptions options = quickOptions();
    options.eepromAlertDelayMs = 60000; // the "|" of each write is tested elsewhere
    startUnit(options);
    ask("0");
    // A register answers "NO" outside programming mode, unlike "B", which cannot be stepped at all
    // and answers "NA".
    EXPECT_EQ(ask("+"), "NO");
    EXPECT_FALSE(ups->programmingMode());

    client->send("1");
    // If the first "1" were answered, its line would come back here in place of "PROG".
    EXPECT_EQ(ask("1"), "PROG") << "the first 1 goes unanswered";
    EXPECT_TRUE(ups->programmingMode());

    // The repair steps register 0 from A8 until it reads B0.
    ask("0");
    QByteArray seen;
    // A8 to B0 takes eight steps; the limit of 20 ends the loop should the value never be reached.
    for (int i = 0; i < 20 && seen != "B0"; ++i) {
        ASSERT_EQ(ask("+"), "OK");
        // Looked up in the unit and not asked over the line, so the loop sends nothing but "+" and
        // register 0 stays selected.
        seen = ups->reply('0');
    }
    EXPECT_EQ(seen, "B0");
    EXPECT_EQ(ask("0"), "B0");
    EXPECT_EQ(ask("-"), "OK");
    EXPECT_EQ(ask("0"), "AF");

    // Starts at the top of the byte to show the wrap: FF + 1 gives 00, and 00 - 1 gives FF.
    ups->setReply('6', "FF");
    ask("6");
    EXPECT_EQ(ask("+"), "OK");
    EXPECT_EQ(ask("6"), "00");
    EXPECT_EQ(ask("-"), "OK");
    EXPECT_EQ(ask("6"), "FF");
    // On this generation "4" reads and selects register 4, so the "-" after it takes 35 down to
    // 34.
    EXPECT_EQ(ask("4"), "35");
    EXPECT_EQ(ask("-"), "OK");
    EXPECT_EQ(ask("4"), "34");

    EXPECT_EQ(ask("R"), "BYE");
    EXPECT_FALSE(ups->programmingMode());
}

// The other ways a register step can answer, and what follows it.
TEST_F(SimulatedUpsTest, RegisterStepsAlertEchoAndSkip)
{
    struct Case
    {
        const char *name;
        bool echo;
        // The value the register jumps over, or -1 for none. With 0xAA a step up from A9 lands on
        // AB, so three steps from A8 end at AC and not AB.
        int skip;
        std::vector<QByteArray> answers; // to "+" three times from A8
        QByteArray after;
    };
    const Case cases[] = {
        {"real unit", false, -1, {"OK", "OK", "OK"}, "AB"},
        {"echoing unit", true, -1, {"A9", "AA", "AB"}, "AB"},
        {"skips AA", true, 0xAA, {"A9", "AB", "AC"}, "AC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options = quickOptions();
        options.registerStepEchoesValue = c.echo;
        options.registerSkipsValue = c.skip;
        // Long enough for all three answers to arrive before the first "|"; with 20 ms an alert
        // could slip in between them.
        options.eepromAlertDelayMs = 200;
        startUnit(options);
        client->send("1");
        ASSERT_EQ(ask("1"), "PROG");
        ask("0");
        for (const QByteArray &expected : c.answers)
            EXPECT_EQ(ask("+"), expected);
        // One "|" per write, a while later.
        EXPECT_EQ(client->readCount(3, 1000), "|||");
        EXPECT_EQ(ask("0"), c.after);
    }

    // Downwards over the skipped value as well.
    SimOptions options = quickOptions();
    // The value just below the starting A8, so a single step down has to land on A6.
    options.registerSkipsValue = 0xA7;
    options.eepromAlertDelayMs = 60000;
    startUnit(options);
    client->send("1");
    ASSERT_EQ(ask("1"), "PROG");
    ask("0");
    EXPECT_EQ(ask("-"), "OK");
    EXPECT_EQ(ask("0"), "A6");
}

TEST_F(SimulatedUpsTest, CalibrationRunsUntilDollarOrSecondD)
{
    startUnit();
    EXPECT_EQ(ask("D"), "OK");
    EXPECT_TRUE(ups->calibrating());
    // Has to be asked within the 80 ms that quickOptions() gives a calibration.
    EXPECT_EQ(ask("Q"), "01");
    EXPECT_EQ(client->readCount(1), "$");
    EXPECT_FALSE(ups->calibrating());
    EXPECT_EQ(ask("Q"), "08");

    EXPECT_EQ(ask("D"), "OK");
    // The second "D" is answered "OK" like the first, so only the state shows that it cancelled
    // the run.
    EXPECT_EQ(ask("D"), "OK");
    EXPECT_FALSE(ups->calibrating());
    EXPECT_EQ(ask("Q"), "08");
    // The wait is far longer than the 80 ms calibration, so a "$" left over from the cancelled run
    // would be seen.
    EXPECT_EQ(client->readFor(300), "") << "a cancelled calibration ends without $";
}

TEST_F(SimulatedUpsTest, FrontPanelSelfTestAndPowerFailure)
{
    SimOptions options = quickOptions();
    // Leaves time to read "10" between the "!" and the "$"; with the usual 60 ms the mains could
    // be back before "Q" is answered.
    options.powerFailRestoreMs = 1000;
    startUnit(options);
    EXPECT_EQ(ask("A"), "OK");
    EXPECT_EQ(ask("X"), "NO") << "no self-test has run yet";
    EXPECT_EQ(ask("W"), "OK");
    // "X" reports the last self-test, so its answer changes from "NO" once "W" has run one.
    EXPECT_EQ(ask("X"), "OK");

    EXPECT_EQ(ask("U"), "OK");
    EXPECT_EQ(client->readCount(1), "!");
    EXPECT_EQ(ask("Q"), "10");
    EXPECT_EQ(client->readCount(1), "$");
    EXPECT_EQ(ask("Q"), "08");
}

TEST_F(SimulatedUpsTest, FaultsChangeHowRepliesAreFramed)
{
    startUnit();
    const std::pair<Fault, QByteArray> cases[] = {
        {Fault::NoLineEnd, "SM"},
        {Fault::NulBytes, QByteArray("SM\0\0\r\n", 6)},
        {Fault::SplitReply, "SM\r\n"},
    };
    for (const auto &[fault, expected] : cases) {
        SCOPED_TRACE(expected.toStdString());
        ups->setFault(fault);
        client->send("Y");
        // Reads by count, since a reply without a line end would make readLine() wait until its
        // time runs out.
        EXPECT_EQ(client->readCount(expected.size()), expected);
        ups->setFault(Fault::None);
        // Extra bytes of the faulty reply would show up before this one.
        EXPECT_EQ(ask("Y"), "SM");
    }

    ups->setFault(Fault::Garbage);
    client->send("Y");
    const QByteArray noise = client->readLine();
    // Garbage replaces the two characters of "SM" but keeps their number and the CR LF, so the
    // host still sees a complete line.
    ASSERT_EQ(noise.size(), 4);
    EXPECT_TRUE(noise.endsWith("\r\n"));
    EXPECT_GT(noise[0], ' ');
    EXPECT_GT(noise[1], ' ');
}

TEST_F(SimulatedUpsTest, SplitReplyPausesBetweenItsHalves)
{
    startUnit();
    ups->setFault(Fault::SplitReply);
    // Drops the "Y" exchange of startUnit(), so the indexes below start at this test's command.
    ups->clearLog();
    EXPECT_EQ(ask("Y"), "SM");
    const std::vector<LoggedByte> log = ups->log();
    // One byte received and four sent: Y, S, M, CR, LF. The split falls after the second reply
    // byte, between index 2 and 3.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[2].byte, 'M');
    EXPECT_EQ(log[3].byte, '\r');
    EXPECT_GE(log[3].when - log[2].when, 150ms);
}

TEST_F(SimulatedUpsTest, SilentAndEndlessStreamTakeNoCommands)
{
    startUnit();
    ups->setFault(Fault::Silent);
    client->send("Y");
    // The count includes the "Y" from startUnit(). Waiting for the second byte proves that the
    // unit got the command, so the silence after it is not just a late delivery.
    ASSERT_TRUE(ups->waitForReceived(2, 2000));
    EXPECT_EQ(client->readFor(100), "");

    ups->setFault(Fault::EndlessStream);
    client->send("Y");
    const QByteArray stream = client->readCount(64);
    EXPECT_EQ(stream.size(), 64);
    // Without CR or LF a host that reads by line never finds an end, which is what this fault is
    // for.
    EXPECT_FALSE(stream.contains('\r') || stream.contains('\n'));

    ups->setFault(Fault::None);
    // Clears away what is left of the stream, which would otherwise stand in front of the "SM" in
    // the next line.
    client->readFor(50);
    EXPECT_EQ(ask("Y"), "SM");
}

TEST_F(SimulatedUpsTest, UnsolicitedBytesAndAppendedAlerts)
{
    startUnit();
    // Queued first but due 20 ms later than "#", so the bytes must leave by time and not by order
    // of the calls.
    ups->sendUnsolicited("%", 20);
    ups->sendUnsolicited("#");
    EXPECT_EQ(client->readCount(2), "#%") << "sent in the order of their times";

    ups->appendToNextReply("!");
    ups->clearLog();
    client->send("Y");
    EXPECT_EQ(client->readCount(5), "SM\r\n!");
    const std::vector<LoggedByte> log = ups->log();
    // Y, S, M, CR, LF and the appended "!" make six entries.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[5].byte, '!');
    EXPECT_EQ(log[5].when, log[4].when) << "appended in the same write as the reply";
    EXPECT_EQ(ask("Y"), "SM") << "appended only once";
}

TEST_F(SimulatedUpsTest, LogRecordsBothWaysWithReplyDelay)
{
    SimOptions options = quickOptions();
    options.replyDelayMs = 30;
    startUnit(options);
    ups->clearLog();
    EXPECT_EQ(ask("F"), "50.00");

    const std::vector<LoggedByte> log = ups->log();
    // One command byte, five characters of "50.00" and CR LF make eight.
    ASSERT_EQ(log.size(), 8u);
    EXPECT_TRUE(log[0].fromHost);
    EXPECT_EQ(log[0].byte, 'F');
    QByteArray sent;
    for (size_t i = 1; i < log.size(); ++i) {
        EXPECT_FALSE(log[i].fromHost);
        EXPECT_GE(log[i].when, log[i - 1].when);
        sent.append(static_cast<char>(log[i].byte));
    }
    EXPECT_EQ(sent, "50.00\r\n");
    // The reply delay runs from the received command to the first byte sent.
    EXPECT_GE(log[1].when - log[0].when, 30ms);
    // The "Y" is from startUnit(), before the log was cleared.
    EXPECT_EQ(ups->received(), "YF") << "clearing the log keeps what was received";
    // Two bytes are already in, so no waiting time is needed; a third never comes, and the next
    // call has to give up after 20 ms.
    EXPECT_TRUE(ups->waitForReceived(2, 0));
    EXPECT_FALSE(ups->waitForReceived(3, 20));
}

TEST_F(SimulatedUpsTest, PacedRepliesLeaveByteByByte)
{
    SimOptions options = quickOptions();
    options.paced = true;
    startUnit(options);
    ups->clearLog();
    EXPECT_EQ(ask("n"), "WS9643050926");

    const std::vector<LoggedByte> log = ups->log();
    // One command byte, the 12 characters of the serial number and CR LF.
    ASSERT_EQ(log.size(), 15u);
    // Each byte leaves at its own time, so 14 bytes take 13 byte times after the first.
    EXPECT_GE(log.back().when - log.front().when, 1ms + 13 * 4160us);
}

TEST_F(SimulatedUpsTest, HostMayCloseAndReopenThePort)
{
    startUnit();
    // Closed before the new client is made. A plain assignment would open the second descriptor
    // first, and the port would never be without a host.
    client.reset();
    client = std::make_unique<PtyClient>(ups->devicePath());
    ASSERT_TRUE(client->isOpen());
    EXPECT_EQ(ask("Q"), "08") << "still in smart mode, still answering";
    EXPECT_EQ(ups->received(), "YQ");
}

TEST_F(SimulatedUpsTest, PulledCableHangsUpTheHost)
{
    startUnit();
    const QString path = ups->devicePath();
    ups->pullCable();

    // poll() reports POLLHUP without being asked for it, so waiting for POLLIN is enough to see
    // the hang-up.
    EXPECT_TRUE(client->waitForEvents(2000) & POLLHUP);
    const ssize_t got = client->readOnce();
    // A read on a hung-up terminal may give an end of file or EIO; both count.
    EXPECT_TRUE(got == 0 || (got < 0 && errno == EIO)) << got;
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(ups->received(), "Y");
    // A second pull, with the cable already out, must do no harm.
    ups->pullCable();
}

TEST(DemoMotion, LoadAndChargeSweepTheirRangesOthersStayNear)
{
    // Each extreme starts at the far end of the scale, so the readings themselves have to move it
    // to the limits expected below.
    double lowestLoad = 100, highestLoad = 0, lowestCharge = 100, highestCharge = 0;
    for (int second = 0; second <= 600; ++second) {
        const double load = demoReading('P', second).toDouble();
        const double charge = demoReading('f', second).toDouble();
        lowestLoad = std::min(lowestLoad, load);
        highestLoad = std::max(highestLoad, load);
        lowestCharge = std::min(lowestCharge, charge);
        highestCharge = std::max(highestCharge, charge);
        EXPECT_NEAR(demoReading('L', second).toDouble(), 229.4, 5.0);
        EXPECT_NEAR(demoReading('C', second).toDouble(), 36.4, 2.0);
        EXPECT_EQ(demoReading('P', second).size(), 5);
    }
    EXPECT_NEAR(lowestLoad, 10, 1);
    EXPECT_NEAR(highestLoad, 80, 1);
    EXPECT_NEAR(lowestCharge, 20, 1);
    EXPECT_NEAR(highestCharge, 100, 1);
    // A value without motion gives an empty text, which tells it apart from a reading.
    EXPECT_EQ(demoReading('u', 30), "");
}

// A technician reads "Min U" and "Max U" beside "Входное U": the lowest and highest mains
// must be the extremes of the line voltage since each was last read, so every "L" reading lies
// between the "N" and the "M" that follow it, whatever the pace of the reads.
TEST(DemoMotion, LowestAndHighestMainsHoldEveryLineReadingSinceTheirLastRead)
{
    SimOptions options;
    options.demoMotion = true;
    // An arbitrary fixed start: the unit gets its time with each call, so 400 cycles pass without
    // waiting and come out the same on every run.
    const SimClock::time_point start{};
    UnitModel unit(options, start);
    ASSERT_EQ(unit.handle('Y', start), QByteArray("SM"));
    const auto read = [&unit](char command, SimClock::time_point at) {
        const std::optional<QByteArray> answer = unit.handle(static_cast<unsigned char>(command), at);
        EXPECT_TRUE(answer.has_value()) << command;
        // A missing answer is recorded as a failure and read as 0, since "NA" is not a number.
        return answer.value_or("NA").toDouble();
    };
    // Poll cycles of 1.3 to 9 s (a unit slowed by the service's reads, a paused poll), and
    // one read of "M" skipped now and then (a terminal session reads "L" alone).
    std::vector<double> linesSinceLowest, linesSinceHighest;
    SimClock::time_point now = start;
    double spread = 0.0;
    for (int cycle = 0; cycle < 400; ++cycle) {
        // Uneven but repeatable steps: cycle 0 adds 1300 ms, cycle 1 adds 2277, cycle 7 adds 8139
        // and cycle 8 drops back to 1416.
        now += std::chrono::milliseconds(1300 + (cycle * 977) % 7700);
        const double line = read('L', now);
        linesSinceLowest.push_back(line);
        linesSinceHighest.push_back(line);
        // "N" is read 250 ms and "M" 500 ms after "L", both before the next cycle, which is at
        // least 1300 ms away, so time never runs backwards.
        const double lowest = read('N', now + 250ms);
        for (const double seen : linesSinceLowest)
            ASSERT_LE(lowest, seen) << "cycle " << cycle;
        // Reading "N" starts a new period for the lowest value only. The highest has its own list,
        // because its period ends with "M".
        linesSinceLowest.clear();
        // Cycles 3, 10, 17 and so on leave out "M", so the next highest value must cover the line
        // readings of two cycles.
        if (cycle % 7 == 3)
            continue;
        const double highest = read('M', now + 500ms);
        for (const double seen : linesSinceHighest)
            ASSERT_GE(highest, seen) << "cycle " << cycle;
        linesSinceHighest.clear();
        ASSERT_LE(lowest, highest) << "cycle " << cycle;
        spread = std::max(spread, highest - lowest);
    }
    // The extremes move with the line: they are not pinned to its whole range.
    EXPECT_GT(spread, 0.5);
    EXPECT_LT(spread, 6.5);
}

} // namespace
} // namespace kestrel::sim
