// `kestrel --headless` as systemd runs it: READY, STATUS and WATCHDOG on a notification socket
// of the test's own (the protocol of sd_notify), pings that stop while the link thread is held
// though the rest runs on, SIGHUP that re-reads server.ini instead of ending the service, a
// SIGTERM during the start that still closes cleanly, and options it does not know.
#include "common/Cp1251.h"
#include "records/DayFile.h"
#include "records/DayHistory.h"
#include "sim/SimulatedUps.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kForksAllowed = false; // ThreadSanitizer stops a threaded process that forks
#else
constexpr bool kForksAllowed = true;
#endif

QString program()
{
    return QStringLiteral(KESTREL_PROGRAM);
}

QString headlessProgram()
{
    return QFileInfo(program()).absolutePath() + QStringLiteral("/kestrel-headless");
}

// A service manager's notification socket: collects each datagram's lines with the time they came.
class NotifySocket
{
public:
    explicit NotifySocket(const QString &path) : m_path(path)
    {
        m_clock.start();
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        if (m_fd < 0 || bytes.size() >= static_cast<qsizetype>(sizeof address.sun_path))
            return;
        std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
        if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            return;
        m_bound = true;
        m_thread = std::thread([this] { receive(); });
    }

    ~NotifySocket()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool bound() const { return m_bound; }
    qint64 now() const { return m_clock.elapsed(); }

    std::vector<std::pair<qint64, QByteArray>> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    // The time of the first line that starts with `prefix` and came at or after `from`; -1: none.
    qint64 firstAt(const QByteArray &prefix, qint64 from = 0) const
    {
        for (const auto &[at, text] : lines()) {
            if (at >= from && text.startsWith(prefix))
                return at;
        }
        return -1;
    }

    int count(const QByteArray &line, qint64 from, qint64 to) const
    {
        int n = 0;
        for (const auto &[at, text] : lines())
            n += (at >= from && at < to && text == line) ? 1 : 0;
        return n;
    }

    bool waitFor(const QByteArray &prefix, std::chrono::milliseconds within, qint64 from = 0) const
    {
        QDeadlineTimer deadline(within);
        while (firstAt(prefix, from) < 0) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

private:
    void receive()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            const qint64 at = m_clock.elapsed();
            std::lock_guard lock(m_mutex);
            for (const QByteArray &line : QByteArray(buffer, n).split('\n')) {
                if (!line.isEmpty())
                    m_lines.emplace_back(at, line);
            }
        }
    }

    QString m_path;
    QElapsedTimer m_clock;
    int m_fd = -1;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex; // guards m_lines
    std::vector<std::pair<qint64, QByteArray>> m_lines;
    std::thread m_thread;
};

QProcessEnvironment serviceEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET",
                             "WATCHDOG_USEC", "WATCHDOG_PID", "KESTREL_TEST_HOLD_LINK_MS"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// Standard output read so far, as it comes.
struct Output
{
    QProcess &process;
    QByteArray text;

    bool waitFor(const QByteArray &part, std::chrono::milliseconds within)
    {
        QDeadlineTimer deadline(within);
        for (;;) {
            text += process.readAllStandardOutput();
            if (text.contains(part))
                return true;
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 200)));
        }
    }
};

// READY once the folder is locked and the servers listen, a STATUS line for the unit found,
// pings while the link works; then the link thread is held on purpose: the pings stop while
// the service itself runs on (SIGHUP is answered), and SIGTERM still closes it cleanly.
TEST(HeadlessService, TellsSystemdItsStateAndFeedsTheWatchdogOnlyWhileTheLinkWorks)
{
    if (!kForksAllowed)
        GTEST_SKIP() << "starts the program: not under ThreadSanitizer";
    if (!QFile::exists(headlessProgram()))
        GTEST_SKIP() << "the program is not built next to the tests";
    sim::SimulatedUps ups;
    ASSERT_TRUE(ups.start());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile ports(dir.filePath(QStringLiteral("comports.ini")));
    ASSERT_TRUE(ports.open(QIODevice::WriteOnly));
    ports.write(QStringLiteral("COM1=%1\nCOM2=/dev/kestrel-no-such-tty\n").arg(ups.devicePath()).toUtf8());
    ports.close();
    NotifySocket manager(dir.filePath(QStringLiteral("notify")));
    ASSERT_TRUE(manager.bound());

    constexpr int kHoldAfterMs = 7000; // after READY: the search, the first pass and some polling
    QProcessEnvironment env = serviceEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), dir.filePath(QStringLiteral("notify")));
    env.insert(QStringLiteral("WATCHDOG_USEC"),
               QStringLiteral("3000000")); // a 1 s window, a turn each 750 ms
    env.insert(QStringLiteral("KESTREL_TEST_HOLD_LINK_MS"), QString::number(kHoldAfterMs));
    QProcess kestrel;
    kestrel.setProcessEnvironment(env);
    kestrel.start(program(), {QStringLiteral("--headless"), QStringLiteral("--workdir"), dir.path()});
    ASSERT_TRUE(kestrel.waitForStarted(5000));
    auto cleanup = qScopeGuard([&] {
        if (kestrel.state() != QProcess::NotRunning) {
            kestrel.kill();
            kestrel.waitForFinished(5000);
        }
    });
    Output out{kestrel, {}};

    ASSERT_TRUE(manager.waitFor("READY=1", 10s));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("kestrel.lock")))) << "READY after the lock";
    const qint64 ready = manager.firstAt("READY=1");
    EXPECT_EQ(manager.firstAt("STATUS=", ready), ready) << "the first status comes with READY";
    ASSERT_TRUE(manager.waitFor(QStringLiteral("STATUS=SMART-UPS 700III на COM1").toUtf8(), 20s))
        << out.text.toStdString();
    EXPECT_TRUE(manager.waitFor(
        QStringLiteral("STATUS=SMART-UPS 700III на COM1 (%1): OL").arg(ups.devicePath()).toUtf8(), 10s));

    ASSERT_TRUE(out.waitFor("the link thread is held", 20s)) << out.text.toStdString();
    const qint64 held = manager.now();
    EXPECT_GE(manager.count("WATCHDOG=1", ready, held), 3) << "pinged while polling";
    EXPECT_GE(manager.count("WATCHDOG=1", held - 1500, held), 1) << "pinged just before the hold";
    // The window (1 s) and a turn (750 ms) after the last exchange, the pings have stopped.
    QThread::msleep(2500);
    const qint64 quietFrom = manager.now();
    // The rest of the service runs on: SIGHUP is answered on its main thread, and does not end it.
    ::kill(static_cast<pid_t>(kestrel.processId()), SIGHUP);
    EXPECT_TRUE(out.waitFor("server.ini прочитан заново", 5s)) << out.text.toStdString();
    QThread::msleep(1500);
    EXPECT_EQ(kestrel.state(), QProcess::Running) << "SIGHUP does not end the service";
    EXPECT_EQ(manager.count("WATCHDOG=1", quietFrom, manager.now()), 0) << "no pings while the link is held";
    EXPECT_TRUE(out.waitFor("не продвигается", 1s)) << "the stop of the pings is said once";

    kestrel.terminate(); // SIGTERM: the held link thread lets go at the stop
    ASSERT_TRUE(kestrel.waitForFinished(15000));
    EXPECT_EQ(kestrel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kestrel.exitCode(), 0);
    EXPECT_GE(manager.firstAt("STOPPING=1"), quietFrom);
    EXPECT_TRUE(QFile::exists(dir.filePath(dayFileName(QDate::currentDate()))));
}

// A SIGTERM that comes while the start still reads the journal of a run that crashed: the start
// finishes, the close follows, every reading of the journal is in its day file, exit status 0.
// Without a window and with one.
class SigtermDuringTheStart : public ::testing::TestWithParam<bool>
{
};

TEST_P(SigtermDuringTheStart, ClosesCleanlyAndSaves)
{
    const bool window = GetParam();
    if (!kForksAllowed)
        GTEST_SKIP() << "starts the program: not under ThreadSanitizer";
    if (!QFile::exists(headlessProgram()))
        GTEST_SKIP() << "the program is not built next to the tests";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile ports(dir.filePath(QStringLiteral("comports.ini")));
    ASSERT_TRUE(ports.open(QIODevice::WriteOnly));
    ports.write("COM1=/dev/kestrel-no-such-tty\nCOM2=/dev/kestrel-no-such-tty-2\n");
    ports.close();
    // A long journal left by a crash: readings of many past days and many of today's.
    const QDate today = QDate::currentDate();
    constexpr int kPastDays = 25;
    QByteArray journal;
    for (int d = kPastDays; d >= 1; --d) {
        const QByteArray day = dayFileName(today.addDays(-d)).toLatin1();
        for (int row = 1; row <= 400; ++row)
            journal +=
                day + ' ' + QByteArray::number(row) + " 1 2" + QByteArray::number(row % 50 + 10) + ".4\r\n";
    }
    const QByteArray todayName = dayFileName(today).toLatin1();
    for (int i = 0; i < 200000; ++i)
        journal += todayName + ' ' + QByteArray::number(i % 5000 + 1) + " 2 0" +
                   QByteArray::number(i % 60 + 10) + ".0\r\n";
    journal += todayName + " 77 3 27.87\r\n";
    QFile file(dir.filePath(QStringLiteral("readings.journal")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(journal);
    file.close();

    QProcess kestrel;
    QProcessEnvironment env = serviceEnvironment();
    if (window)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    kestrel.setProcessEnvironment(env);
    kestrel.start(window ? program() : headlessProgram(), {QStringLiteral("--workdir"), dir.path()});
    ASSERT_TRUE(kestrel.waitForStarted(5000));
    auto cleanup = qScopeGuard([&] {
        if (kestrel.state() != QProcess::NotRunning) {
            kestrel.kill();
            kestrel.waitForFinished(5000);
        }
    });
    // The lock is taken just before the day and its journal are read.
    QDeadlineTimer deadline(10s);
    while (!QFile::exists(dir.filePath(QStringLiteral("kestrel.lock"))) && !deadline.hasExpired())
        QThread::usleep(500);
    ASSERT_TRUE(QFile::exists(dir.filePath(QStringLiteral("kestrel.lock"))));
    kestrel.terminate();
    ASSERT_TRUE(kestrel.waitForFinished(30000));
    EXPECT_EQ(kestrel.exitStatus(), QProcess::NormalExit) << "not killed by the signal";
    EXPECT_EQ(kestrel.exitCode(), 0);

    DayGrid grid(0, 0);
    ASSERT_EQ(LoadDay(dir.filePath(dayFileName(today)), grid), LoadStatus::Ok);
    EXPECT_EQ(grid.cell(3, 77), QStringLiteral("27.87"));
    ASSERT_EQ(LoadDay(dir.filePath(dayFileName(today.addDays(-kPastDays))), grid), LoadStatus::Ok);
    EXPECT_EQ(grid.cell(1, 400), QStringLiteral("210.4"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("readings.journal"))))
        << "all of it is in the day files";
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("kestrel.lock"))));
}

INSTANTIATE_TEST_SUITE_P(Programs, SigtermDuringTheStart, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Window" : "Headless");
                         });

// An option the program does not know ends it with status 2 and one line on standard error,
// before any file is touched: with the window and without, before and after Qt's own options
// are taken.
TEST(ProgramOptions, AnUnknownOptionExitsWithStatusTwo)
{
    if (!kForksAllowed)
        GTEST_SKIP() << "starts the program: not under ThreadSanitizer";
    if (!QFile::exists(headlessProgram()))
        GTEST_SKIP() << "the program is not built next to the tests";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        QString binary;
        QStringList arguments;
        int status;
        const char *says;
    } cases[] = {
        {program(), {"--bogus"}, 2, "unknown option --bogus"},
        {program(), {"-bogus"}, 2, "unknown option -bogus"}, // looked at again once Qt took its own
        {program(), {"--headless", "--bogus"}, 2, "unknown option --bogus"},
        {program(), {"--workdir"}, 2, "--workdir needs a folder"},
        {headlessProgram(), {"--bogus"}, 2, "unknown option --bogus"},
        {headlessProgram(), {"-platform", "offscreen"}, 2, "unknown option -platform"},
        {program(), {"--version"}, 0, ""},
        {headlessProgram(), {"--help"}, 0, ""},
    };
    for (const auto &c : cases) {
        QProcess p;
        QProcessEnvironment env = serviceEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start(c.binary, c.arguments);
        ASSERT_TRUE(p.waitForFinished(20000)) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.status)
            << QFileInfo(c.binary).fileName().toStdString() << ' ' << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(p.readAllStandardError().contains(c.says)) << c.arguments.join(' ').toStdString();
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty()) << "no file written";
}

} // namespace
