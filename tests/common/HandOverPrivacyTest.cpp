// The hand-over between two starts on one folder is private to the user: its socket lives where
// only that user can reach it, the second start believes only a socket of its own user, the
// first obeys only its own user, and only a "shown" counts as handed over.
#include "common/InstanceHandOver.h"
#include "support/AsOtherUser.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

constexpr uid_t kNobody = 65534;

// Sets or unsets XDG_RUNTIME_DIR for one test and puts it back after.
class RuntimeDir
{
public:
    explicit RuntimeDir(const std::optional<QByteArray> &value) : m_saved(qgetenv("XDG_RUNTIME_DIR"))
    {
        m_wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        if (value)
            qputenv("XDG_RUNTIME_DIR", *value);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }
    ~RuntimeDir()
    {
        if (m_wasSet)
            qputenv("XDG_RUNTIME_DIR", m_saved);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

private:
    QByteArray m_saved;
    bool m_wasSet = false;
};

// A listening Unix socket at `path` (a plain one, as anybody could make it); -1 on failure.
int listenAt(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (bytes.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return -1;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ::unlink(bytes.constData());
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    ::chmod(bytes.constData(), 0777); // anybody may connect
    return fd;
}

// Answers the connections that come within `for_` (`most` of them): reads the request, then
// sends `reply` (none when empty) and holds the connection `hold` before closing it. Returns how
// many came.
int serve(int fd, const QByteArray &reply, std::chrono::milliseconds hold, std::chrono::milliseconds for_,
          const std::atomic<bool> *stop = nullptr, int most = 1000)
{
    int served = 0;
    QDeadlineTimer deadline(for_);
    while (!deadline.hasExpired() && !(stop && *stop) && served < most) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0)
            continue;
        ++served;
        pollfd c{client, POLLIN, 0};
        char request[32];
        if (::poll(&c, 1, 1000) > 0)
            (void)!::read(client, request, sizeof request);
        if (!reply.isEmpty()) // the asker may have gone already: no SIGPIPE
            (void)!::send(client, reply.constData(), static_cast<size_t>(reply.size()), MSG_NOSIGNAL);
        std::this_thread::sleep_for(hold);
        ::close(client);
    }
    return served;
}

// A folder inside a temporary one that the user nobody may reach and write in.
struct SharedFolder
{
    SharedFolder()
    {
        path = root.filePath(QStringLiteral("shared"));
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        ::chmod(QFile::encodeName(path).constData(), 0777);
    }
    QTemporaryDir root;
    QString path;
};

// A child process that runs as the user nobody while the test goes on. `body` gets a function
// that tells the test it is ready (with a line of text) and a pipe end that becomes readable
// when the test wants it to stop; what it returns is read by finish().
class OtherUserChild
{
public:
    using Body = std::function<QByteArray(const std::function<void(const QByteArray &)> &ready, int stopFd)>;

    bool start(const Body &body)
    {
        int out[2];
        int stop[2];
        if (::pipe(out) != 0 || ::pipe(stop) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            ::close(out[0]);
            ::close(stop[1]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(3);
            const auto write = [&](const QByteArray &bytes) {
                (void)!::write(out[1], bytes.constData(), static_cast<size_t>(bytes.size()));
            };
            const QByteArray result = body([&](const QByteArray &line) { write(line + '\n'); }, stop[0]);
            write(result);
            ::_exit(0);
        }
        ::close(out[1]);
        ::close(stop[0]);
        m_out = out[0];
        m_stop = stop[1];
        return true;
    }

    // The child's ready line, or nothing when it did not come within `within`.
    std::optional<QByteArray> waitReady(std::chrono::milliseconds within)
    {
        QDeadlineTimer deadline(within);
        while (!m_buffer.contains('\n')) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
                return std::nullopt;
            char bytes[256];
            const ssize_t n = ::read(m_out, bytes, sizeof bytes);
            if (n <= 0)
                return std::nullopt;
            m_buffer.append(bytes, n);
        }
        const qsizetype end = m_buffer.indexOf('\n');
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        return line;
    }

    // Tells the child to stop, then what it returned.
    QByteArray finish()
    {
        if (m_pid <= 0)
            return {};
        ::close(m_stop);
        char bytes[256];
        ssize_t n = 0;
        while ((n = ::read(m_out, bytes, sizeof bytes)) > 0)
            m_buffer.append(bytes, n);
        ::close(m_out);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return m_buffer;
    }

    ~OtherUserChild() { finish(); }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_stop = -1;
    QByteArray m_buffer;
};

bool stopAsked(int stopFd, int ms)
{
    pollfd p{stopFd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

TEST(HandOverPlace, TheSocketLivesInThePrivateRuntimeFolderElseInTheWorkingFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("work"));
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    const QString open = dir.filePath(QStringLiteral("open"));
    for (const QString &d : {folder, runtime, open})
        ASSERT_TRUE(QDir().mkpath(d));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    ASSERT_TRUE(QFile::link(folder, dir.filePath(QStringLiteral("link"))));

    const struct
    {
        std::optional<QByteArray> xdg;
        QString place;
    } cases[] = {
        {QFile::encodeName(runtime), runtime},
        {std::nullopt, folder},
        {QByteArray(), folder},               // set but empty
        {QByteArray("relative/run"), folder}, // not an absolute path
        {QFile::encodeName(open), folder},    // others may enter it: not private
        {QByteArray("/no/such/runtime"), folder},
    };
    for (const auto &c : cases) {
        const RuntimeDir env(c.xdg);
        const QString name = files::handOverName(folder);
        EXPECT_EQ(QFileInfo(name).absolutePath(), c.place) << name.toStdString();
        EXPECT_TRUE(QFileInfo(name).fileName().startsWith(QStringLiteral("kestrel-")));
        EXPECT_EQ(files::handOverName(dir.filePath(QStringLiteral("link"))), name) << "the same folder";
        EXPECT_NE(QFileInfo(files::handOverName(open)).fileName(), QFileInfo(name).fileName())
            << "another folder, another name";
    }
}

// Two users starting Kestrel on one shared folder never meet under one name.
TEST(HandOverPlace, TheNameDependsOnTheUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to compute the name as another user";
    SharedFolder shared;
    const RuntimeDir env(std::nullopt);
    const QString mine = files::handOverName(shared.path);
    const ChildRun run = runAsOrdinaryUser([&] { return files::handOverName(shared.path).toUtf8(); });
    ASSERT_TRUE(run.ran) << run.problem.toStdString();
    EXPECT_NE(QString::fromUtf8(run.output), mine);
    EXPECT_EQ(QFileInfo(QString::fromUtf8(run.output)).absolutePath(), shared.path);
}

// Another user listens first under this user's name, in a folder both may write, and says
// "shown" to everything: the second start does not believe it and says why, at once.
TEST(HandOverPeer, TheSecondStartRefusesASocketOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a listener as another user";
    SharedFolder shared;
    const RuntimeDir env(std::nullopt);
    const QString name = files::handOverName(shared.path);
    OtherUserChild impostor;
    ASSERT_TRUE(impostor.start([&](const auto &ready, int stopFd) {
        const int fd = listenAt(name);
        ready(fd >= 0 ? "listening" : "failed");
        std::atomic<bool> stop{false};
        std::thread watch([&] {
            while (!stopAsked(stopFd, 50)) {
            }
            stop = true;
        });
        const int served = serve(fd, "shown\n", 0ms, 10s, &stop);
        watch.join();
        return QByteArray::number(served);
    }));
    ASSERT_EQ(impostor.waitReady(5s), QByteArray("listening"));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
    ASSERT_EQ(st.st_uid, kNobody) << "the other user's socket sits under this user's name";

    QElapsedTimer took;
    took.start();
    QString problem;
    EXPECT_FALSE(files::askRunningInstanceToShow(shared.path, 3s, &problem));
    EXPECT_LT(took.elapsed(), 2000) << "a foreign socket is refused at once";
    EXPECT_TRUE(problem.contains(QStringLiteral("65534"))) << problem.toStdString();
    impostor.finish();

    // The owner's own first start takes its name back while it holds the folder's lock, and
    // its second start then hands over to it.
    files::HandOverServer server(shared.path);
    ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
    int shown = 0;
    QObject::connect(&server, &files::HandOverServer::showRequested, [&] { ++shown; });
    std::atomic<int> answer{-1};
    std::thread second([&] { answer = files::askRunningInstanceToShow(shared.path, 5s) ? 1 : 0; });
    QDeadlineTimer deadline(10s);
    while (answer == -1 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    second.join();
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(shown, 1);
}

// The first instance runs as the user nobody; a process of another user (root here, whom no
// socket mode keeps out) asks it to show its window: it does not obey, and says nothing back.
TEST(HandOverPeer, TheFirstInstanceObeysOnlyItsOwnUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the first instance as another user";
    SharedFolder shared;
    const RuntimeDir env(std::nullopt);
    OtherUserChild first;
    ASSERT_TRUE(first.start([&](const auto &ready, int stopFd) {
        files::HandOverServer server(shared.path);
        if (!server.listen()) {
            ready("failed");
            return QByteArray("-1");
        }
        int shown = 0;
        QObject::connect(&server, &files::HandOverServer::showRequested, [&] { ++shown; });
        ready(QFile::encodeName(server.name()));
        while (!stopAsked(stopFd, 0))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return QByteArray::number(shown);
    }));
    const std::optional<QByteArray> name = first.waitReady(5s);
    ASSERT_TRUE(name.has_value());
    ASSERT_NE(*name, QByteArray("failed"));

    QLocalSocket socket;
    socket.connectToServer(QFile::decodeName(*name));
    ASSERT_TRUE(socket.waitForConnected(3000)) << socket.errorString().toStdString();
    EXPECT_EQ(files::peerUserId(socket.socketDescriptor()), static_cast<qint64>(kNobody));
    socket.write("show\n");
    socket.waitForBytesWritten(1000);
    QByteArray reply;
    QDeadlineTimer deadline(1500ms);
    while (!deadline.hasExpired() && socket.state() == QLocalSocket::ConnectedState) {
        socket.waitForReadyRead(50);
        reply += socket.readAll();
    }
    reply += socket.readAll();
    EXPECT_EQ(reply, QByteArray()) << "no \"shown\" for another user";
    EXPECT_EQ(first.finish(), QByteArray("0")) << "the window was not asked to show";
}

// Only the words "shown" count as handed over: a first instance that hangs (takes the
// connection and says nothing), answers something else, or closes at once is no hand-over,
// and the ask ends in its time.
TEST(HandOverPeer, OnlyShownCountsAsHandedOver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const RuntimeDir env(std::nullopt);
    const QString name = files::handOverName(dir.path());
    const struct
    {
        const char *what;
        QByteArray reply;
        std::chrono::milliseconds hold;
        bool handedOver;
    } cases[] = {
        {"hangs", {}, 1000ms, false},
        {"answers something else", "nope\n", 0ms, false},
        {"answers half the word", "sho", 1000ms, false},
        {"closes at once", {}, 0ms, false},
        {"says shown", "shown\n", 0ms, true},
    };
    for (const auto &c : cases) {
        const int fd = listenAt(name);
        ASSERT_GE(fd, 0);
        std::atomic<int> served{0};
        std::thread first([&] { served = serve(fd, c.reply, c.hold, 2000ms, nullptr, 1); });
        QElapsedTimer took;
        took.start();
        const bool shown = files::askRunningInstanceToShow(dir.path(), 500ms);
        const qint64 elapsed = took.elapsed();
        first.join();
        ::close(fd);
        EXPECT_EQ(shown, c.handedOver) << c.what;
        EXPECT_LT(elapsed, 1000) << c.what << ": the ask keeps to its time";
        EXPECT_GE(served, 1) << c.what;
    }
}

} // namespace
