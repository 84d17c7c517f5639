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

// How a read takes in a reply of known length with one wake-up instead of one per byte.
struct ReplyGather
{
    std::size_t bytes = 0;  // the reply's expected length; below 2: nothing to gather
    std::size_t before = 0; // how many of them an earlier read took
    // One byte's time on the line, with the unit's slack.
    std::chrono::steady_clock::duration perByte{};
    // When the whole reply should be in (from the unit's answer time last time): the read
    // sleeps until then, or its deadline if sooner, and looks once. Unset: it wakes for the
    // first byte instead.
    std::chrono::steady_clock::time_point lookAt{};
    // No waiting for the rest past this.
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::time_point::max();
};

// What the read saw of the gathering.
struct ReplyGathered
{
    // The look at `lookAt`: not made (no prediction, or nothing came by the first byte's
    // deadline), the whole length was in, or less; or the reply came well before its answer
    // time said (its look was brought forward).
    enum class Look { None, Whole, Short, Early } look = Look::None;
    std::size_t atLook = 0; // the bytes the look found
    // When the reply's first byte came, judged from the moment the read woke for a byte of it
    // (unset when it did not).
    std::chrono::steady_clock::time_point firstByte{};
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

    // A received byte reaches the reader a little after it came (the system hands it on from
    // its own buffer): a look at a reply's expected end is made this much later.
    static constexpr std::chrono::microseconds kLastByteLeeway{1000};

    using Gather = ReplyGather;
    using Gathered = ReplyGathered;

    // Everything that waits in the input, up to `capacity` bytes, as soon as there is
    // something; waits until `deadline` at most. `got` is the number of bytes read (Data only).
    // `interruptFd`: when it becomes readable while nothing waits in the input, the wait ends
    // with Interrupted (it is not read here).
    // `gather`: once the first byte is in, or at `lookAt`, the read lets the rest of the
    // expected length arrive before it reads, never past `end`; the wait and the read after it
    // are this one call.
    ReadResult readSome(unsigned char *buffer, std::size_t capacity, std::size_t &got,
                        SteadyClock::time_point deadline, int interruptFd = -1, const Gather &gather = {},
                        Gathered *gathered = nullptr);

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
