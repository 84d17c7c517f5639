#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace kestrel {

// Line settings as the operating system needs them; the component translates its properties.
struct LineSettings
{
    int baudRate = 2400;
    int dataBits = 8;
    enum class Parity { None, Odd, Even, Mark, Space } parity = Parity::None;
    enum class StopBits { One, OneAndHalf, Two } stopBits = StopBits::One;
    bool outputXonXoff = false; // stop sending on XOFF, resume on XON
    bool inputXonXoff = false;  // send XOFF/XON ourselves when the input queue fills
};

// The only code that touches the operating system's serial interface: termios, poll and
// ioctl on one file descriptor.
class SerialDevice
{
public:
    // HungUp: the far end went away (POLLHUP, EIO, a read of 0 bytes, the device node gone).
    // The descriptor is closed at once, so an unplugged adapter's node is free for its return.
    enum class ReadResult { Data, TimedOut, Failed, HungUp, Interrupted };
    using SteadyClock = std::chrono::steady_clock;

    SerialDevice() = default;
    ~SerialDevice();
    SerialDevice(const SerialDevice &) = delete;
    SerialDevice &operator=(const SerialDevice &) = delete;

    // Opens an existing device for exclusive use: TIOCEXCL keeps other users out and an
    // exclusive flock() keeps out a second opener with root rights, who ignores TIOCEXCL.
    bool open(const std::string &path);
    // The errno of the last failed open (EWOULDBLOCK when the lock was refused, ENOTTY for a
    // file that is not a terminal); 0 after a successful one.
    int openError() const { return m_openError; }
    // Discards unsent output and restarts a stopped output first: a real UART's close()
    // otherwise waits for its closing time (30 s by default) while a stray XOFF holds it.
    void close();
    bool isValid() const { return m_fd >= 0; }
    // True from a hang-up until the next successful open.
    bool hungUp() const { return m_hungUp; }

    // Raw 8-bit line, no echo or translation, received NUL bytes kept, DTR and RTS off.
    bool configure(const LineSettings &settings);

    // Everything that waits in the input, up to `capacity` bytes, as soon as there is
    // something; waits until `deadline` at most. `got` is the number of bytes read (Data only).
    // `interruptFd`: when it becomes readable while nothing waits in the input, the wait ends
    // with Interrupted (it is not read here).
    // `settle`: once the first byte is in, the read waits this much longer (never past
    // `settleEnd`) so that the rest of a reply of known length is read with it; the wait and
    // the read after the delay are this one call.
    ReadResult readSome(unsigned char *buffer, std::size_t capacity, std::size_t &got,
                        SteadyClock::time_point deadline, int interruptFd = -1,
                        SteadyClock::duration settle = SteadyClock::duration::zero(),
                        SteadyClock::time_point settleEnd = SteadyClock::time_point::max());

    // Writes all bytes within `timeout` in total, coping with partial writes while XOFF holds.
    // A write that cannot finish restarts the output, so one stray XOFF byte on the line
    // (0x13 as noise) cannot stop it for good. A hang-up closes the descriptor.
    bool writeAll(const char *data, std::size_t size, std::chrono::milliseconds timeout);

    // Resumes output that an XOFF stopped.
    void restartOutput();

    // Looks for a hang-up without waiting or reading; false (and closed) when the line is gone.
    bool lineAlive();

    // The open descriptor, for a wait that watches it for a hang-up; -1 when closed.
    int descriptor() const { return m_fd; }

private:
    void hangUp();

    int m_fd = -1;
    int m_openError = 0;
    bool m_hungUp = false;
};

} // namespace kestrel
