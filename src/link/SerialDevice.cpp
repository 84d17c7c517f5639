#include "link/SerialDevice.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kestrel {
namespace {

using SteadyClock = SerialDevice::SteadyClock;

speed_t speedFor(int baud)
{
    switch (baud) {
    case 110:
        return B110;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0; // 14400 and 56000 have no POSIX speed: the port rejects them
    }
}

// Errors that mean the device itself is gone, not a passing problem.
bool isHangUpError(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

// Rounded up, so a wait never ends before its deadline.
int remainingMs(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

SerialDevice::~SerialDevice()
{
    close();
}

bool SerialDevice::open(const std::string &path)
{
    close();
    m_openError = 0;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_openError = errno;
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_openError = errno;
        ::close(fd);
        return false;
    }
    // Not a terminal (a plain file named in the port map): refuse like a missing port.
    if (!::isatty(fd)) {
        m_openError = ENOTTY;
        ::close(fd);
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    m_fd = fd;
    m_hungUp = false;
    return true;
}

void SerialDevice::close()
{
    if (m_fd < 0)
        return;
    ::tcflush(m_fd, TCIOFLUSH);
    restartOutput();
    // The exclusive flag outlives our descriptor while others hold the terminal open.
    ::ioctl(m_fd, TIOCNXCL);
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

bool SerialDevice::configure(const LineSettings &s)
{
    if (m_fd < 0)
        return false;
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0)
        return false;
    const speed_t speed = speedFor(s.baudRate);
    if (speed == B0 || s.dataBits < 5 || s.dataBits > 8)
        return false;

    t.c_iflag = 0; // no parity check, no stripping, no CR/LF mapping; NUL bytes pass
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CREAD | CLOCAL;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[s.dataBits - 5];
    switch (s.parity) {
    case LineSettings::Parity::None:
        break;
    case LineSettings::Parity::Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case LineSettings::Parity::Even:
        t.c_cflag |= PARENB;
        break;
    case LineSettings::Parity::Mark:
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case LineSettings::Parity::Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    }
    // POSIX knows no 1.5 stop bits; two is the nearest the line can do.
    if (s.stopBits != LineSettings::StopBits::One)
        t.c_cflag |= CSTOPB;
    if (s.outputXonXoff)
        t.c_iflag |= IXON;
    if (s.inputXonXoff)
        t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(m_fd, TCSANOW, &t) != 0)
        return false;
    // DTR and RTS held off. A pseudo-terminal has no modem lines (ENOTTY): not an error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(m_fd, TIOCMBIC, &lines);
    return true;
}

void SerialDevice::hangUp()
{
    m_hungUp = true;
    close();
}

SerialDevice::ReadResult SerialDevice::readSome(unsigned char *buffer, std::size_t capacity, std::size_t &got,
                                                SteadyClock::time_point deadline, int interruptFd,
                                                const Gather &gather, Gathered *gathered)
{
    got = 0;
    if (m_fd < 0)
        return m_hungUp ? ReadResult::HungUp : ReadResult::Failed;
    if (capacity == 0)
        return ReadResult::Failed; // a read of nothing would look like a hang-up
    bool gathering = gather.bytes > gather.before + 1;
    // `in` bytes of the reply are in: the rest needs its time on the line.
    const auto waitForTheRest = [&gather](std::size_t in, SteadyClock::time_point now) {
        if (in < gather.bytes) {
            const auto rest = gather.perByte * static_cast<int>(gather.bytes - in) + kLastByteLeeway;
            std::this_thread::sleep_until(std::min(now + rest, gather.end));
        }
    };
    // The predicted look: one wake-up when the reply came as it did last time. Part of the
    // length (a shorter reply, a last byte handed on late, a late reply) gets the missing bytes'
    // time once more; none at all is waited for as below. A wait that a descriptor may
    // interrupt never sleeps blind, and neither does a read that ends before the reply's first
    // byte is due: a reply that comes sooner than last time then wakes it as soon as it begins.
    const auto restTime = [&gather](std::size_t in) {
        return in < gather.bytes ? gather.perByte * static_cast<int>(gather.bytes - in) + kLastByteLeeway
                                 : SteadyClock::duration::zero();
    };
    const auto firstByteDue = gather.lookAt - restTime(1);
    if (gathering && interruptFd < 0 && gather.lookAt > SteadyClock::now() && firstByteDue <= deadline) {
        // The look is a read: what it takes is what was there. Nothing, an error or an end of
        // file leaves the rest to the wait below, which tells a hang-up apart.
        const auto readWaiting = [&] {
            const ssize_t n = ::read(m_fd, buffer + got, capacity - got);
            got += n > 0 ? static_cast<std::size_t>(n) : 0;
        };
        std::this_thread::sleep_until(std::min(gather.lookAt, deadline));
        readWaiting();
        bool looked = gather.lookAt <= deadline;
        bool early = false;
        if (!looked && got > 0 && got < capacity) {
            // A long reply began within the wait for its first byte: the rest is due at the look,
            // or sooner when more of it is in already than its answer time let come by now. Then
            // it came early, and its answer time is no longer known.
            const auto now = SteadyClock::now();
            const auto restDue = now + restTime(gather.before + got);
            early = restDue + 2 * gather.perByte < gather.lookAt;
            std::this_thread::sleep_until(std::min({gather.lookAt, restDue, gather.end}));
            readWaiting();
            looked = true;
        }
        if (gathered && looked) {
            gathered->look = early                                 ? ReplyGathered::Look::Early
                             : gather.before + got >= gather.bytes ? ReplyGathered::Look::Whole
                                                                   : ReplyGathered::Look::Short;
            gathered->atLook = got;
        }
        if (looked && got > 0 && got < capacity && gather.before + got < gather.bytes) {
            // Less than the whole length: its last bytes may be on their way.
            waitForTheRest(gather.before + got, SteadyClock::now());
            readWaiting();
        }
        if (got > 0)
            return ReadResult::Data;
    }
    for (;;) {
        std::array<pollfd, 2> fds{{{m_fd, POLLIN, 0}, {interruptFd, POLLIN, 0}}};
        const pollfd &p = fds[0];
        const int r = ::poll(fds.data(), interruptFd >= 0 ? 2 : 1, remainingMs(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return ReadResult::Failed;
        if (r == 0)
            return ReadResult::TimedOut;
        if (p.revents == 0)
            return ReadResult::Interrupted;
        // Bytes that arrived before a hang-up are read first; the hang-up shows after them.
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            if (gathering && (p.revents & POLLIN)) {
                // A byte of the reply is in: the rest is on its way, and needs its time on the
                // line. The newest byte came within the last byte time.
                const auto now = SteadyClock::now();
                int waiting = 1;
                if (::ioctl(m_fd, FIONREAD, &waiting) != 0 || waiting < 1)
                    waiting = 1;
                const std::size_t in = gather.before + static_cast<std::size_t>(waiting);
                if (gathered && gathered->firstByte == SteadyClock::time_point{})
                    gathered->firstByte = now - gather.perByte * static_cast<int>(in - 1);
                waitForTheRest(in, now);
                gathering = false;
            }
            const ssize_t n = ::read(m_fd, buffer, capacity);
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                return ReadResult::Data;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR) && !(p.revents & (POLLHUP | POLLERR)))
                continue;
            if (n == 0 || (n < 0 && (isHangUpError(errno) || (p.revents & (POLLHUP | POLLERR))))) {
                hangUp();
                return ReadResult::HungUp;
            }
            return ReadResult::Failed;
        }
        // POLLNVAL: the descriptor is no longer a device.
        hangUp();
        return ReadResult::HungUp;
    }
}

bool SerialDevice::writeAll(const char *data, std::size_t size, std::chrono::milliseconds timeout)
{
    if (m_fd < 0)
        return false;
    const auto deadline = SteadyClock::now() + timeout;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && isHangUpError(errno)) {
            hangUp();
            return false;
        }
        if (n < 0 && errno != EAGAIN)
            return false;
        // XOFF holds or the queue is full: wait for room until the write time is up.
        const int left = remainingMs(deadline);
        if (left <= 0) {
            restartOutput();
            return false;
        }
        pollfd p{m_fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            hangUp();
            return false;
        }
        if (r <= 0) {
            restartOutput();
            return false;
        }
    }
    return true;
}

void SerialDevice::restartOutput()
{
    // Linux lets TCOON undo only its own TCOOFF, not a received XOFF: suspending output
    // ourselves first makes the TCOON restart it whatever stopped it.
    if (m_fd >= 0) {
        ::tcflow(m_fd, TCOOFF);
        ::tcflow(m_fd, TCOON);
    }
}

bool SerialDevice::lineAlive()
{
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        hangUp();
        return false;
    }
    return true;
}

} // namespace kestrel
