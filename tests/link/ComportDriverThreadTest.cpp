/*
 * Runs the serial port component against pseudo-terminals, with PtyPeer playing the attached unit,
 * so opening, reading, writing, hang-ups and line settings go through the real tty layer.
 * Typically a test maps port 0 to the peer's path, opens the component, makes the peer send, and
 * checks both the bytes and the time the read took. Lower time bounds are exact, because 71 ms of
 * quiet must pass before a normal read ends; upper bounds leave slack for scheduling. Wake-ups and
 * open descriptors are counted through /proc. The last test owns the component on a LinkThread and
 * touches it through posted jobs.
 */
#include "link/ComportDriverThread.h"

#include "link/LinkThread.h"
#include "support/PtyPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <termios.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// Index 0 is the entry behind pnCOM1, which a new component starts with, so the tests can open a
// port without choosing one first.
std::shared_ptr<const PortMap> mapTo(const QString &com1)
{
    auto map = std::make_shared<PortMap>();
    map->setDevicePath(0, com1);
    return map;
}

// GoogleTest builds a new fixture object per test, so bytes or settings left on one
// pseudo-terminal cannot reach the next test. The peer outlives the ports declared in a test body.
class ComportOnPty : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a peer
    // that could not be set up.
    void SetUp() override { ASSERT_TRUE(peer.ok()); }
    PtyPeer peer;
};

} // namespace

// Nothing is opened here, so the test needs neither a device nor a port map. The last three checks
// show that a speed enumerator converts to its rate in bits per second.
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
    EXPECT_EQ(port.OpenOk(), 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.portName(), QStringLiteral("COM1"));
    EXPECT_EQ(baudRateValue(br110), 110);
    EXPECT_EQ(baudRateValue(br56000), 56000);
    EXPECT_EQ(baudRateValue(br115200), 115200);
}

// OpenPort and IsOpen both say true after a failed open, since an invalid handle counts as held.
// OpenOk is what tells a caller whether the device can be used.
TEST(ComportDriverThread, APortThatDoesNotExistHoldsAnInvalidHandle)
{
    TComportDriverThread port(nullptr, mapTo(QStringLiteral("/dev/kestrel-no-such-port")));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(port.OpenPort());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1000ms)
        << "the open pause happens after a failed open too";
    EXPECT_EQ(port.OpenOk(), 0);
    EXPECT_TRUE(port.IsOpen());
    // Filled beforehand to show that ReadPending empties the caller's buffer even when there is no
    // device to read.
    QByteArray text = "stale";
    EXPECT_EQ(port.ReadPending(text), 0);
    EXPECT_TRUE(text.isEmpty());
    // The two ways to send report failure differently: WriteBytes returns false, SendText throws a
    // ComportError.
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
    EXPECT_EQ(port.OpenOk(), 0);
}

TEST_F(ComportOnPty, OpensConfiguresAndRefusesASecondOpener)
{
    TComportDriverThread first(nullptr, mapTo(peer.path()));
    first.setComPortHwHandshaking(hhRTSCTS);
    ASSERT_TRUE(first.OpenPort());
    EXPECT_EQ(first.OpenOk(), 1);

    // Setting the port name while a handle is held changes nothing.
    first.setComPort(pnCOM2);
    EXPECT_EQ(first.ComPort(), pnCOM1);

    TComportDriverThread second(nullptr, mapTo(peer.path()));
    ASSERT_TRUE(second.OpenPort());
    EXPECT_EQ(second.OpenOk(), 0) << "a port another opener holds must not open (also as root)";

    first.ClosePort();
    EXPECT_FALSE(first.IsOpen());
    // The second component still holds the invalid handle of its failed attempt, and OpenPort does
    // nothing while a handle is held. Without this close, OpenOk would stay 0 although the port is
    // free again.
    second.ClosePort();
    ASSERT_TRUE(second.OpenPort());
    EXPECT_EQ(second.OpenOk(), 1) << "released ports open again";
}

TEST_F(ComportOnPty, ReadPendingDropsZeroBytesAndEndsWhenTheLineIsQuiet)
{
    TComportDriverThread port(nullptr, mapTo(peer.path()));
    port.OpenPort();
    // The explicit length is needed because of the embedded zero: built from the literal alone,
    // the array would end after "S". Of the five bytes sent the zero is dropped, hence the count
    // of 4.
    peer.send(QByteArray("S\0M\r\n", 5));
    QByteArray text;
    // The bytes are on their way before the clock starts, so the measured time is almost entirely
    // the quiet that ends the read.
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

// Sends `bytes` as a 2400 bit/s line delivers them, one every 4.17 ms, from its own thread;
// `last` is when the last one went.
class PacedSender
{
public:
    // The delay becomes a fixed time before the thread exists, so a slow thread start uses up part
    // of the delay and does not add to it.
    PacedSender(PtyPeer &peer, QByteArray bytes, std::chrono::milliseconds delay)
        : PacedSender(peer, std::move(bytes), std::chrono::steady_clock::now() + delay)
    {
    }
    // Starting at a set time, however long the thread takes to start.
    PacedSender(PtyPeer &peer, QByteArray bytes, std::chrono::steady_clock::time_point start)
        : m_thread([this, &peer, bytes, start] {
              std::this_thread::sleep_until(start);
              // Counting from the actual wake-up and not from `start` means that a late thread
              // shifts the reply as a whole; the gaps between its bytes are not squeezed to catch
              // up.
              auto next = std::chrono::steady_clock::now();
              for (const char c : bytes) {
                  std::this_thread::sleep_until(next);
                  peer.send(QByteArray(1, c));
                  m_last = std::chrono::steady_clock::now();
                  // Ten bits at 2400 bit/s take 4.167 ms. Stepping from the planned time keeps
                  // small oversleeps from adding up: seven bytes span 6 × 4167 µs, about 25 ms.
                  next += std::chrono::microseconds(4167);
              }
          })
    {
    }
    // The thread uses this object and the peer, and destroying a std::thread that is still
    // joinable ends the program, so a test that leaves early must join here too.
    ~PacedSender() { join(); }
    void join()
    {
        // Tests join before they read last(), and the destructor joins again; the check makes the
        // second call harmless.
        if (m_thread.joinable())
            m_thread.join();
    }
    // The sending thread writes this value without a lock, so call join() first: that makes its
    // last write visible here.
    std::chrono::steady_clock::time_point last() const { return m_last; }

private:
    // Declared before m_thread because members are initialised in this order: the thread may write
    // this field as soon as it starts.
    std::chrono::steady_clock::time_point m_last;
    std::thread m_thread;
};

// Varies the size hint given to ReadPending and wants the same result from all five cases: the
// exact bytes, and a quiet counted from the last of them. A read that counted from the first byte
// of "229.0\r\n" would end 71 − 25 = 46 ms after the last and fail the lower bound.
TEST_F(ComportOnPty, AnExpectedReplyIsTakenWholeAndTheQuietStillCountsFromItsLastByte)
{
    struct Case
    {
        const char *sent;
        int expected;
    } const cases[] = {
        {"229.0\r\n", 7},  // as long as last time: one look after the first byte
        {"229.0\r\n", 4},  // longer than expected: the rest is read as it comes
        {"NA\r\n", 7},     // shorter: the look comes late, the quiet never early
        {"229.0\r\n!", 7}, // an alert right behind the line end belongs to the same read
        {"SM\r\n", 0},     // nothing known: every byte as it comes
    };
    TComportDriverThread port(nullptr, mapTo(peer.path()));
    port.OpenPort();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sent << " expecting " << c.expected);
        // The 20 ms delay lets the read begin on a silent line, so it has to wait for the first
        // byte.
        PacedSender sender(peer, c.sent, 20ms);
        QByteArray text;
        port.ReadPending(text, 0ms, c.expected);
        // Taken before the join, so that waiting for the sender cannot lengthen the measured read.
        const auto end = std::chrono::steady_clock::now();
        sender.join();
        EXPECT_EQ(text, QByteArray(c.sent));
        EXPECT_GE(end - sender.last(), 71ms) << "the quiet time counts from the last byte";
        EXPECT_LT(end - sender.last(), 71ms + 30ms);
    }
}

// The calling thread's wake-ups so far: its voluntary context switches.
long wakeUps()
{
    // thread-self is the entry of the calling thread, so the sleeps of the sender thread are not
    // counted.
    QFile status(QStringLiteral("/proc/thread-self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // Matching from the start of the line leaves out the nonvoluntary counter, whose name
        // contains this one. The key with its colon is 24 characters long, so mid(24) leaves the
        // number and the white space before it.
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toLong();
    }
    return -1;
}

// The steps share one port and must stay in this order, because each tests what the port has
// learnt from those before it. Moving or removing a step changes the answer time the next one
// starts with.
TEST_F(ComportOnPty, AReplyThatComesAsLastTimeIsReadWithOneWakeUpAndALateOneIsStillReadWhole)
{
    struct Step
    {
        const char *note;
        std::chrono::milliseconds answer; // from the command to the reply's first byte
        const char *reply;
        long maxWakeUps; // the reply's and the quiet time's together
        // How far the quiet may run past 71 ms. "NA\r\n" is three bytes short of the expected
        // seven, which puts the look off by 3 × 4.17 ms = 12.5 ms, so its allowance is wider.
        std::chrono::milliseconds maxQuietOver;
    } const steps[] = {
        {"first time: woken by the first byte, then once for the rest", 20ms, "229.0\r\n", 3, 30ms},
        {"the answer time is known: one look", 20ms, "229.0\r\n", 2, 30ms},
        {"shorter than expected: the look waits the missing bytes' time once", 20ms, "NA\r\n", 3, 45ms},
        {"the answer time is kept", 20ms, "229.0\r\n", 2, 30ms},
        {"later than learnt: read whole all the same", 40ms, "229.0\r\n", 4, 30ms},
        {"then its first byte is waited for again", 40ms, "229.0\r\n", 3, 30ms},
        {"at the new time: one look", 40ms, "229.0\r\n", 2, 30ms},
        {"sooner than learnt: looked at when learnt, so the quiet ends that much later", 20ms, "229.0\r\n", 2,
         55ms},
    };
    TComportDriverThread port(nullptr, mapTo(peer.path()));
    port.OpenPort();
    // "229.0\r\n" has seven bytes. With the size given in advance, the first step has just the
    // answer time left to learn.
    port.noteReplySize('L', 7);
    for (const Step &step : steps) {
        SCOPED_TRACE(step.note);
        // A busy machine can start the simulated unit late, and a reply later than learnt costs a
        // wake-up more however it is read. A look repeated changes nothing learnt, so it is tried
        // until a reply sent on time shows its count, at most eight times.
        const bool aLook = step.maxWakeUps <= 2;
        // Starts at the maximum so that the first attempt is made, and so that attempts whose
        // reply went out late leave it untouched.
        long fewest = std::numeric_limits<long>::max();
        int onTime = 0;
        // Stops at the first count within the limit. Steps that change what is learnt get a single
        // attempt, because a repeat would meet a port that already knows the new time.
        for (int attempt = 0; attempt < (aLook ? 8 : 1) && fewest > step.maxWakeUps; ++attempt) {
            ASSERT_TRUE(port.WriteBytes("L", 1));
            const auto start = std::chrono::steady_clock::now() + step.answer;
            PacedSender sender(peer, step.reply, start);
            QByteArray text;
            // Read after the sender has been created, so that waits while starting its thread are
            // not charged to ReadReply.
            const long before = wakeUps();
            port.ReadReply(text, 'L');
            const long woken = wakeUps() - before;
            const auto end = std::chrono::steady_clock::now();
            sender.join();
            // A reply of n bytes has n − 1 gaps: the last of seven is due about 25 ms after the
            // start, the last of four 12.5 ms after it.
            const auto plannedLast =
                start + std::chrono::microseconds(4167) * (static_cast<int>(std::strlen(step.reply)) - 1);
            if (!aLook || sender.last() - plannedLast < 1ms) {
                fewest = std::min(fewest, woken);
                ++onTime;
            }
            EXPECT_EQ(text, QByteArray(step.reply));
            ASSERT_GE(before, 0) << "no context switch counts in /proc";
            EXPECT_GE(end - sender.last(), 71ms)
                << "the quiet time counts from the last byte at the earliest";
            EXPECT_LT(end - sender.last(), 71ms + step.maxQuietOver);
            // Takes the command out of the peer, so that the next attempt finds its own "L" and
            // not a pile of them.
            EXPECT_EQ(peer.receive(), QByteArray("L"));
        }
        // The other steps are bounds: a byte handed on late may add one. A machine too busy to
        // send one reply of eight on time says nothing about the look.
        if (onTime > 0) {
            EXPECT_LE(fewest, aLook ? step.maxWakeUps : step.maxWakeUps + 1);
        }
    }
}

TEST_F(ComportOnPty, APauseBeforeAReadIsOneWaitThatTakesEarlyBytesAndEndsNoSooner)
{
    TComportDriverThread port(nullptr, mapTo(peer.path()));
    port.OpenPort();
    QByteArray text;
    auto t0 = std::chrono::steady_clock::now();
    // With nothing arriving, the read lasts the 50 ms pause plus the 71 ms quiet, 121 ms in total.
    port.ReadPending(text, 50ms, 0);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms + 71ms) << "a quiet line: the pause, then 71 ms";

    t0 = std::chrono::steady_clock::now();
    // The byte lands 10 ms into the pause. A quiet counted from it would end the read at about 81
    // ms, which the 121 ms bound below rejects.
    PacedSender early(peer, "!", 10ms);
    port.ReadPending(text, 50ms, 0);
    EXPECT_EQ(text, QByteArray("!"));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms + 71ms)
        << "a byte during the pause: the quiet counts from the pause's end";
}

// The flood leaves no 71 ms gap, so the quiet rule cannot end this read. It has to stop by itself,
// with no more text than the input buffer size; otherwise the test would hang here.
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
    // Cleared before the join, since the flood loop runs until it sees this flag.
    run = false;
    flood.join();
    EXPECT_LE(text.size(), port.ComPortInputBufferSize());
    EXPECT_GT(text.size(), 0);
}

// Descriptors of this process that point at `path`.
int descriptorsOn(const QString &path)
{
    int count = 0;
    QDir fds(QStringLiteral("/proc/self/fd"));
    // The entries link to terminal devices, which Qt lists under QDir::System and not as files.
    // The target is compared as text, so `path` must be the device's own name and not a link to
    // it.
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
        count += fd.symLinkTarget() == path ? 1 : 0;
    return count;
}

// An unplugged adapter met first by a read or first by a write (EIO): the same hang-up.
TEST(ComportDriverThread, AHangUpClosesTheDeviceAtOnceAndIsReportedOnce)
{
    // A hang-up uses up the peer, so each pass makes its own peer and port in place of a shared
    // fixture.
    for (const bool writeFirst : {false, true}) {
        SCOPED_TRACE(writeFirst ? "met by a write" : "met by a read");
        PtyPeer peer;
        ASSERT_TRUE(peer.ok());
        TComportDriverThread port(nullptr, mapTo(peer.path()));
        int losses = 0;
        port.OnLinkLost = [&](TComportDriverThread *) { ++losses; };
        port.OpenPort();
        ASSERT_EQ(descriptorsOn(peer.path()), 2) << "ours and the peer's";
        peer.hangUp();

        QByteArray text;
        if (writeFirst) {
            EXPECT_FALSE(port.WriteBytes("Y", 1));
        } else {
            // The limit of 60 ms lies below the 71 ms quiet, so a read that took the hang-up for
            // silence would fail.
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(port.ReadPending(text), 0);
            EXPECT_LT(std::chrono::steady_clock::now() - t0, 60ms)
                << "a hang-up is not waited out as silence";
        }
        EXPECT_TRUE(port.LinkLost());
        EXPECT_EQ(port.OpenOk(), 0);
        EXPECT_EQ(descriptorsOn(peer.path()), 0) << "a held descriptor keeps an adapter's node busy";
        EXPECT_EQ(losses, 1);

        // Calls on a lost link fail and leave the loss count alone.
        EXPECT_EQ(port.ReadPending(text), 0);
        EXPECT_FALSE(port.WriteBytes("Y", 1));
        EXPECT_EQ(losses, 1) << "once per loss";
        EXPECT_FALSE(port.Reopen()) << "the device is still gone";
    }
}

TEST_F(ComportOnPty, AHangUpWhileNothingReadsIsSeenByTheTimer)
{
    TComportDriverThread port(nullptr, mapTo(peer.path()));
    int losses = 0;
    port.OnLinkLost = [&](TComportDriverThread *) { ++losses; };
    port.OpenPort();
    // No link thread was passed in, so the test calls the timer's event by hand. This first call,
    // on a healthy line, must report nothing.
    port.TimerEvent();
    EXPECT_EQ(losses, 0);
    peer.hangUp();
    port.TimerEvent();
    EXPECT_EQ(losses, 1);
    EXPECT_TRUE(port.LinkLost());
}

TEST(ComportDriverThread, AReturningDeviceIsReopenedThroughItsLink)
{
    QTemporaryDir dir;
    // The map holds the name of the link and not of the device, so opening again follows the link
    // to wherever it points by then.
    const QString link = dir.filePath(QStringLiteral("ups"));
    auto first = std::make_unique<PtyPeer>();
    ASSERT_TRUE(QFile::link(first->path(), link));
    TComportDriverThread port(nullptr, mapTo(link));
    port.OpenPort();
    ASSERT_EQ(port.OpenOk(), 1);
    first->hangUp();
    QByteArray text;
    // The read is what discovers the loss; LinkLost has to be set before the reopening is tried.
    port.ReadPending(text);
    ASSERT_TRUE(port.LinkLost());

    // The adapter comes back as another node; the same name now points at it.
    PtyPeer second;
    // QFile::link does not replace an existing name, so the old link has to go first.
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(second.path(), link));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(port.Reopen());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1000ms) << "the usual open pause";
    EXPECT_FALSE(port.LinkLost());
    EXPECT_EQ(port.OpenOk(), 1);
    EXPECT_TRUE(port.WriteBytes("Y", 1));
    EXPECT_EQ(second.receive(), "Y");
}

TEST_F(ComportOnPty, AStrayXoffDoesNotStopOutputForGood)
{
    TComportDriverThread port(nullptr, mapTo(peer.path()));
    port.setComPortHwHandshaking(hhRTSCTS); // output XON/XOFF
    port.OpenPort();
    // 0x13 is the XOFF character. The short sleep gives the tty layer time to act on it before the
    // write.
    peer.send(QByteArray(1, '\x13'));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(port.WriteBytes("Y", 1)) << "XOFF holds the output";
    EXPECT_EQ(peer.receive(), QByteArray()) << "nothing leaves while XOFF holds";
    // The write that could not finish restarted the output: the next one goes.
    EXPECT_TRUE(port.WriteBytes("B", 1));
    // Receiving exactly "B" also shows that the held "Y" was discarded and not sent late.
    EXPECT_EQ(peer.receive(), "B");
}

TEST_F(ComportOnPty, TheLineSettingsReadBackFromTheDevice)
{
    TComportDriverThread port(nullptr, mapTo(peer.path()));
    port.setComPortHwHandshaking(hhRTSCTS);
    port.OpenPort();
    // Line settings belong to the terminal and not to one descriptor, so a second descriptor reads
    // what the component has set. The test relies on a plain open succeeding while the component
    // holds the port.
    const int fd = ::open(peer.path().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B2400));
    EXPECT_EQ(::cfgetispeed(&t), speed_t(B2400));
    // CSIZE covers a field of several bits, so the masked field is compared as a whole.
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), tcflag_t(0)) << "no parity, one stop bit";
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), tcflag_t(IXON)) << "XON/XOFF on output only";
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), tcflag_t(0));
}

TEST_F(ComportOnPty, ActiveDrainsTheInputAndTheTimerOpensThePortOnTheLinkThread)
{
    LinkThread link;
    link.start();
    // The outer pointer gives the jobs a shared place in which to create, use and destroy the
    // component, so its whole life passes on the link thread.
    auto port = std::make_shared<std::unique_ptr<TComportDriverThread>>();
    auto onLink = [&](std::function<void()> fn) {
        std::promise<void> done;
        link.post([&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    };
    // Made active without a port: its first timer event opens it, on the link thread, while
    // this thread is free.
    onLink([&] {
        *port = std::make_unique<TComportDriverThread>(&link, mapTo(peer.path()));
        (*port)->setActive(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Counting descriptors shows the opening from outside, without touching the component from
    // this thread. The deadline turns a port that does not open into a failed check and not a
    // hang.
    while (descriptorsOn(peer.path()) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(descriptorsOn(peer.path()), 2) << "the timer opened the port";
    std::uint8_t openOk = 0;
    // The device can be open while OpenPort is still in its pause. A posted job gets its turn
    // after the running timer event, so it reads the finished result.
    onLink([&] { openOk = (*port)->OpenOk(); });
    EXPECT_EQ(openOk, 1);

    peer.send("stale");
    std::this_thread::sleep_for(50ms);
    // Filled beforehand, so an empty result shows both that the buffer was cleared and that
    // "stale" was drained. Switching off, on and reading in one job leaves no gap for a timer
    // event.
    QByteArray leftOver = "unread";
    onLink([&] {
        (*port)->setActive(false);
        (*port)->setActive(true); // drains "stale" before the timer is enabled
        (*port)->ReadPending(leftOver);
    });
    EXPECT_EQ(leftOver, QByteArray());
    onLink([&] { port->reset(); }); // destroyed on its own thread: its timer ends first
    link.shutdown({}, 2s);
}
