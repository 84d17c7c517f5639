/*
 * Serves a Unix socket from one thread that polls a wake pipe, the listening socket and the
 * clients. listen() prepares the descriptors and starts run(), which hands readable clients to
 * serve(); that cuts the input into lines and sends back what answer() returns for each. stop()
 * wakes the thread through the pipe, joins it, and only then releases the clients, descriptors and
 * socket file.
 */
#include "sim/SimControl.h"

#include "sim/ControlLine.h"
#include "sim/SimulatedUps.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrel::sim {
namespace {

QByteArray outputWord(OutputState state)
{
    switch (state) {
    case OutputState::On:
        return "on";
    case OutputState::TurningOff:
        return "turning-off";
    case OutputState::Off:
        return "off";
    }
    return "on";
}

} // namespace

SimControl::SimControl(SimulatedUps &ups) : m_ups(ups) {}

SimControl::~SimControl()
{
    stop();
}

// Called by serve() on the serving thread, but it touches no socket state, so a caller may also
// use it directly on its own thread.
QByteArray SimControl::answer(QByteArrayView line)
{
    const std::optional<ControlRequest> request = parseControlLine(line);
    if (!request)
        return "ERR unknown request (help lists them)";
    switch (*request) {
    case ControlRequest::MainsOff:
        m_ups.setMains(false);
        return "OK";
    case ControlRequest::MainsOn:
        m_ups.setMains(true);
        return "OK";
    case ControlRequest::MainsQuery:
        return QByteArray("mains ") + (m_ups.mains() ? "on" : "off");
    case ControlRequest::OutputQuery:
        return "output " + outputWord(m_ups.output());
    case ControlRequest::Help:
        return controlHelp();
    }
    return "ERR";
}

bool SimControl::listen(const QString &path, QString *error)
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    };
    if (m_thread.joinable())
        return fail(QStringLiteral("already listening"));
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A name that fills sun_path is refused too: the zeroed address must keep one byte for the
    // terminating NUL.
    if (name.isEmpty() || name.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return fail(QStringLiteral("the path is empty or too long for a socket"));
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    struct stat existing
    {
    };
    // lstat() does not follow links, so a symbolic link is refused even when it points to a
    // socket.
    if (::lstat(name.constData(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            return fail(QStringLiteral("%1 exists and is not a socket").arg(path));
        ::unlink(name.constData());
    }
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // Made for the owner alone: whoever may talk to it can switch the simulated mains.
    const mode_t previous = ::umask(077);
    const int bound = ::bind(m_listenFd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    // Kept at once, so that no later call can replace the reason bind() failed.
    const int bindError = errno;
    ::umask(previous);
    if (bound != 0)
        return fail(QString::fromLocal8Bit(std::strerror(bindError)));
    if (::listen(m_listenFd, kMaxClients) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    m_path = path;
    // Started last: run() reads the descriptors without a lock, so they must be in place before
    // the thread exists.
    m_thread = std::thread([this] { run(); });
    return true;
}

void SimControl::stop()
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    if (m_thread.joinable()) {
        const char wake = 1;
        // The byte's value does not matter; anything readable in the pipe ends run().
        [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite, &wake, 1);
        // The clients belong to the serving thread, so they may be touched here only after it has
        // ended.
        m_thread.join();
    }
    for (Client &client : m_clients)
        ::close(client.fd);
    m_clients.clear();
    for (int *fd : {&m_listenFd, &m_wakeRead, &m_wakeWrite}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    // The path is set only by a listen() that succeeded, so stopping without one removes no file.
    if (!m_path.isEmpty())
        ::unlink(QFile::encodeName(m_path).constData());
    m_path.clear();
}

void SimControl::run()
{
    using Clock = std::chrono::steady_clock;
    for (;;) {
        // Slot 0 is the wake pipe, slot 1 the listening socket, and client i sits at slot i + 2.
        // m_clients must keep its order until the results have been read.
        std::vector<pollfd> fds{{m_wakeRead, POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        for (const Client &client : m_clients)
            fds.push_back({client.fd, POLLIN, 0});
        // Woken at the latest when the quietest client's time is up.
        auto firstIdleEnd = Clock::time_point::max();
        for (const Client &client : m_clients)
            firstIdleEnd = std::min(firstIdleEnd, client.lastHeard + kIdleTime);
        int timeout = -1;
        if (firstIdleEnd != Clock::time_point::max()) {
            // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and poll in a
            // busy loop until the time is up.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(firstIdleEnd - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // An interrupted poll carries on with every revents still 0, so that round only checks for
        // idle clients.
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0)
            return; // stop()
        std::vector<Client> kept;
        for (std::size_t i = 0; i < m_clients.size(); ++i) {
            Client &client = m_clients[i];
            // A hang-up or error also sets revents, and serve() finds out which by reading. The
            // idle check comes after it, so bytes that have just arrived count.
            const bool keep =
                (fds[i + 2].revents == 0 || serve(client)) && Clock::now() - client.lastHeard < kIdleTime;
            if (keep)
                kept.push_back(std::move(client));
            else
                ::close(client.fd);
        }
        m_clients = std::move(kept);
        // New clients come after the old ones are sorted out, so a place freed in this round can
        // be taken at once.
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            // A client over the limit gets one line and is closed without ever entering m_clients.
            if (fd >= 0 && static_cast<int>(m_clients.size()) >= kMaxClients) {
                static const char busy[] = "ERR too many clients\n";
                [[maybe_unused]] const ssize_t n = ::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL);
                ::close(fd);
            } else if (fd >= 0) {
                m_clients.push_back(Client{fd, {}, Clock::now()});
            }
        }
    }
}

bool SimControl::serve(Client &client)
{
    char buffer[256];
    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
    // 0 means the client closed its side. EAGAIN and EINTR only mean there is nothing to read yet,
    // so the client stays, but its idle time runs on.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        return false;
    if (n < 0)
        return true;
    // Any bytes restart the idle time, even without a complete line.
    client.lastHeard = std::chrono::steady_clock::now();
    client.pending.append(buffer, n);
    // One read may hold several requests or part of one: "mains\nout" answers "mains" and leaves
    // "out" pending for the next read.
    for (qsizetype end = client.pending.indexOf('\n'); end >= 0; end = client.pending.indexOf('\n')) {
        const QByteArray line = client.pending.left(end);
        client.pending.remove(0, end + 1);
        const QByteArray reply =
            (line.size() + 1 > kControlLineMax ? QByteArray("ERR line too long") : answer(line)) + '\n';
        // The answers are short and the client reads them: one send, a full socket drops it.
        if (::send(client.fd, reply.constData(), static_cast<std::size_t>(reply.size()), MSG_NOSIGNAL) !=
            reply.size())
            return false;
    }
    // A line that grows past the limit without its end is not waited for.
    return client.pending.size() < kControlLineMax;
}

} // namespace kestrel::sim
