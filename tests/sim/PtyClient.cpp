/*
 * Drives the host's end of a pty through a non-blocking descriptor and bounds its reads with
 * poll(). fill() moves arriving bytes into m_pending, and the line, count and period reads cut
 * their results from its front, so bytes past one result wait for the next call. waitForEvents()
 * and readOnce() go straight to the descriptor and do not look at m_pending.
 */
#include "sim/PtyClient.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kestrel::sim::test {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    // Rounded up, so that half a millisecond left still gives a 1 ms poll and not a 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

PtyClient::PtyClient(const QString &devicePath)
{
    m_fd = ::open(devicePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (m_fd >= 0 && tcgetattr(m_fd, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B2400);
        cfsetospeed(&tio, B2400);
        tcsetattr(m_fd, TCSANOW, &tio);
    }
}

PtyClient::~PtyClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void PtyClient::send(QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0)
            return;
        done += n;
    }
}

bool PtyClient::fill(int timeoutMs)
{
    pollfd fd{m_fd, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0 || !(fd.revents & POLLIN))
        return false;
    char buffer[256];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    m_pending.append(buffer, n);
    return true;
}

QByteArray PtyClient::readLine(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    qsizetype end = m_pending.indexOf("\r\n");
    while (end < 0 && fill(remainingMs(deadline)))
        end = m_pending.indexOf("\r\n");
    // CR LF belongs to the line: "OK\r\n!" has its end at 2, gives 4 bytes and leaves "!" pending.
    const qsizetype take = end < 0 ? m_pending.size() : end + 2;
    const QByteArray line = m_pending.left(take);
    m_pending.remove(0, take);
    return line;
}

QByteArray PtyClient::readCount(qsizetype count, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_pending.size() < count && fill(remainingMs(deadline))) {
    }
    const QByteArray bytes = m_pending.left(count);
    m_pending.remove(0, bytes.size());
    return bytes;
}

QByteArray PtyClient::readFor(int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    // A false from fill() does not end the loop, so silence lasts the full period and callers can
    // use this as a pause.
    while (remainingMs(deadline) > 0)
        fill(remainingMs(deadline));
    QByteArray bytes;
    bytes.swap(m_pending);
    return bytes;
}

QByteArray PtyClient::ask(QByteArrayView command)
{
    send(command);
    const QByteArray line = readLine();
    // A reply cut short, such as "OK" alone, becomes "<no line>OK" and cannot pass for a whole
    // one.
    return line.endsWith("\r\n") ? line.chopped(2) : "<no line>" + line;
}

short PtyClient::waitForEvents(int timeoutMs)
{
    pollfd fd{m_fd, POLLIN, 0};
    return ::poll(&fd, 1, timeoutMs) > 0 ? fd.revents : 0;
}

ssize_t PtyClient::readOnce()
{
    char byte;
    return ::read(m_fd, &byte, 1);
}

} // namespace kestrel::sim::test
