// The simulated unit's control interface: its request lines, and the socket that serves them
// in-process and in kestrel-upssim.
#include "sim/SimControl.h"

#include "sim/ControlLine.h"
#include "sim/PtyClient.h"
#include "sim/SimulatedUps.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kestrel::sim {
namespace {

using namespace std::chrono_literals;

TEST(ControlLine, ReadsTheRequestsAndNothingElse)
{
    // Case, extra blanks and a trailing CR do not matter, but the words must match whole: a
    // missing letter, a missing blank or a word too many gives no request.
    const std::pair<const char *, std::optional<ControlRequest>> cases[] = {
        {"mains off", ControlRequest::MainsOff},
        {"MAINS ON", ControlRequest::MainsOn},
        {"  mains   off \r", ControlRequest::MainsOff},
        {"mains", ControlRequest::MainsQuery},
        {"output", ControlRequest::OutputQuery},
        {"help", ControlRequest::Help},
        {"", std::nullopt},
        {"mains of", std::nullopt},
        {"mains off now", std::nullopt},
        {"output on", std::nullopt},
        {"mainsoff", std::nullopt},
    };
    for (const auto &[line, expected] : cases)
        EXPECT_EQ(parseControlLine(line), expected) << line;
    // Leading blanks are accepted above and "output" is a valid request, so only the length, six
    // bytes over the limit, can cause this refusal.
    EXPECT_EQ(parseControlLine(QByteArray(kControlLineMax, ' ') + "output"), std::nullopt) << "too long";
}

// A client of the control socket: one request, one answer line.
class ControlClient
{
public:
    explicit ControlClient(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
        // A refused connection leaves m_fd at -1, which connected() reports, so that a test can
        // stop there before it asks anything.
        if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~ControlClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool connected() const { return m_fd >= 0; }

    void send(const QByteArray &bytes)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the whole test program. The result is dropped because a lost request
        // shows up as a missing answer in line().
        [[maybe_unused]] auto n = ::send(m_fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
    }

    // One line without its LF; what came when the line did not end (or the peer closed) within 2 s.
    QByteArray line()
    {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!m_pending.contains('\n') && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            // Slices of 100 ms bring the loop back to its deadline while the server says nothing.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            m_pending.append(buffer, n);
        }
        const qsizetype end = m_pending.indexOf('\n');
        const QByteArray out = end < 0 ? m_pending : m_pending.left(end);
        // Bytes after the LF stay for the next call; without an LF everything is handed out and
        // nothing is kept.
        m_pending.remove(0, end < 0 ? m_pending.size() : end + 1);
        return out;
    }

    QByteArray ask(const QByteArray &request)
    {
        send(request + '\n');
        return line();
    }

    // True when the server closed the connection within 2 s.
    bool closedByPeer()
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            return false;
        char byte;
        // Only an end of stream, where recv() returns 0, counts as closed. A waiting answer byte
        // gives 1 and therefore false, and that byte is consumed.
        return ::recv(m_fd, &byte, 1, 0) == 0;
    }

private:
    int m_fd = -1;
    QByteArray m_pending;
};

class SimControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SimOptions o;
        // The short delays keep the replies and the output's switching well inside the 2 s the
        // tests allow for them.
        o.replyDelayMs = 1;
        o.delaySecondMs = 10;
        ups = std::make_unique<SimulatedUps>(o);
        ASSERT_TRUE(ups->start());
        path = dir.filePath(QStringLiteral("control"));
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<SimulatedUps> ups;
};

TEST_F(SimControlTest, SwitchesTheMainsAndTellsTheOutput)
{
    // The interface works on the fixture's unit by reference; as a local it is destroyed before
    // the unit is.
    SimControl control(*ups);
    QString error;
    ASSERT_TRUE(control.listen(path, &error)) << error.toStdString();
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask keeps the group and other bits: 0600 leaves 0 and passes, 0660 would leave 060 and
    // fail.
    EXPECT_EQ(st.st_mode & 077, 0u) << "for its owner alone";

    ControlClient client(path);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ask("mains"), "mains on");
    EXPECT_EQ(client.ask("output"), "output on");
    EXPECT_EQ(client.ask("mains off"), "OK");
    EXPECT_FALSE(ups->mains());
    EXPECT_EQ(client.ask("mains"), "mains off");

    // The host turns the output off: the control interface follows it.
    test::PtyClient host(ups->devicePath());
    // The alert was sent when the mains went off and has to be read away first, or the answer to
    // "Y" would arrive as "!SM".
    EXPECT_EQ(host.readFor(100), "!") << "the unit tells the mains failure";
    ASSERT_EQ(host.ask("Y"), "SM");
    // Set before "S" starts the turn-off, since the next query must still catch the output between
    // on and off.
    ups->setReply('p', "005");
    ASSERT_EQ(host.ask("S"), "OK");
    EXPECT_EQ(client.ask("output"), "output turning-off");
    ASSERT_TRUE(ups->waitForOutputChanges(1, 2000));
    EXPECT_EQ(client.ask("output"), "output off");
    EXPECT_EQ(client.ask("mains on"), "OK");
    // The count runs from the unit's start, not from the last wait: turning off was change 1,
    // coming back is change 2.
    ASSERT_TRUE(ups->waitForOutputChanges(2, 2000));
    EXPECT_EQ(client.ask("output"), "output on");

    EXPECT_TRUE(client.ask("mains of").startsWith("ERR"));
    // Asked on the same connection, this also shows that a refused request does not end it.
    EXPECT_TRUE(client.ask("help").contains("mains off"));

    control.stop();
    EXPECT_FALSE(QFile::exists(path)) << "the socket goes with the interface";
}

TEST_F(SimControlTest, BoundsLinesAndClients)
{
    SimControl control(*ups);
    ASSERT_TRUE(control.listen(path, nullptr));

    ControlClient longLine(path);
    ASSERT_TRUE(longLine.connected());
    // Sent without an LF, so the server has to act on the length alone and cannot wait for the
    // line to end.
    longLine.send(QByteArray(kControlLineMax + 10, 'x'));
    EXPECT_TRUE(longLine.closedByPeer()) << "a line past the limit ends the connection";

    // Kept in a vector so that every connection stays open. longLine does not take a place any
    // more, because the server has already dropped it.
    std::vector<std::unique_ptr<ControlClient>> clients;
    for (int i = 0; i < SimControl::kMaxClients; ++i) {
        clients.push_back(std::make_unique<ControlClient>(path));
        // An answer proves that the client is being served; a successful connect() alone could
        // mean it is only queued.
        ASSERT_EQ(clients.back()->ask("mains"), "mains on") << i;
    }
    ControlClient oneTooMany(path);
    // Uses line() and not ask(), as the refusal must come without any request.
    EXPECT_EQ(oneTooMany.line(), "ERR too many clients");
    // Destroying the client closes its descriptor, which frees exactly one place.
    clients.pop_back();
    // The server notices the closed one at its next look; a new client is then served.
    std::this_thread::sleep_for(100ms);
    ControlClient next(path);
    EXPECT_EQ(next.ask("mains"), "mains on");
}

TEST_F(SimControlTest, NeverReplacesAFileThatIsNotASocket)
{
    QFile other(path);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("keep me");
    other.close();
    SimControl control(*ups);
    QString error;
    // listen() must fail with a message, and the read below shows that it neither removed nor
    // emptied the file on its way.
    EXPECT_FALSE(control.listen(path, &error));
    EXPECT_FALSE(error.isEmpty());
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), "keep me");
}

// The tool: --set puts the delays in place, --control takes the mains away, and each change of
// the output is a line on its standard output.
TEST(UpssimTool, PrintsTheOutputsChangesAndTakesControlRequests)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "starts another program: not under ThreadSanitizer, which stops a threaded process "
                    "that forks";
#endif
    const QString program = QStringLiteral(KESTREL_UPSSIM);
    if (!QFile::exists(program))
        GTEST_SKIP() << "kestrel-upssim is not built next to the tests";
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("control"));
    QProcess tool;
    tool.start(program, {QStringLiteral("--set"), QStringLiteral("p=001"), QStringLiteral("--set"),
                         QStringLiteral("r=001"), QStringLiteral("--control"), socket});
    ASSERT_TRUE(tool.waitForStarted(5000));
    ASSERT_TRUE(tool.waitForReadyRead(5000));
    // The tool's first line names the pty. Only that line is taken here, so later output is left
    // for the loops below.
    const QString device = QString::fromLocal8Bit(tool.readLine()).trimmed();
    ASSERT_TRUE(device.startsWith(QStringLiteral("/dev/")));
    // The socket may appear after the device line; 50 looks of 50 ms give it up to 2.5 s.
    for (int i = 0; i < 50 && !QFile::exists(socket); ++i)
        std::this_thread::sleep_for(50ms);

    ControlClient control(socket);
    ASSERT_TRUE(control.connected());
    EXPECT_EQ(control.ask("mains off"), "OK");
    test::PtyClient host(device);
    EXPECT_EQ(host.readFor(100), "!") << "the unit tells the mains failure";
    ASSERT_EQ(host.ask("Y"), "SM");
    EXPECT_EQ(host.ask("p"), "001");
    ASSERT_EQ(host.ask("S"), "OK");
    QByteArray out;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The output may come in pieces, so it is collected until the word for "off" is in it. That
    // word does not contain the word for "on" awaited further down, so the first message cannot
    // satisfy the second loop.
    while (!out.contains("выключен") && std::chrono::steady_clock::now() < deadline) {
        tool.waitForReadyRead(200);
        out += tool.readAllStandardOutput();
    }
    EXPECT_TRUE(out.contains("Выход ИБП выключен (")) << out.constData();
    EXPECT_EQ(control.ask("output"), "output off");
    EXPECT_EQ(control.ask("mains on"), "OK");
    // The limit is counted from the first loop's deadline, so time not used there is available
    // here.
    while (!out.contains("включён") && std::chrono::steady_clock::now() < deadline + 5s) {
        tool.waitForReadyRead(200);
        out += tool.readAllStandardOutput();
    }
    EXPECT_TRUE(out.contains("Выход ИБП включён (")) << out.constData();
    // terminate() sends SIGTERM, so the missing socket afterwards shows that the tool tidies up
    // when it is ended this way.
    tool.terminate();
    EXPECT_TRUE(tool.waitForFinished(5000));
    EXPECT_FALSE(QFile::exists(socket));
}

} // namespace
} // namespace kestrel::sim
