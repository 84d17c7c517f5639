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
    enum class ReadResult { Byte, TimedOut, Failed };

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
    void close();
    bool isValid() const { return m_fd >= 0; }

    // Raw 8-bit line, no echo or translation, received NUL bytes kept, DTR and RTS off.
    bool configure(const LineSettings &settings);

    // One byte, waiting at most `timeout`. A hang-up (the far end went away) reads as a
    // time-out after the full wait, so callers never spin on it.
    ReadResult readByte(unsigned char &out, std::chrono::milliseconds timeout);

    // Writes all bytes within `timeout` in total, coping with partial writes while XOFF holds.
    bool writeAll(const char *data, std::size_t size, std::chrono::milliseconds timeout);

    // Bytes waiting in the driver's input and output queues; false when the query fails.
    bool queueCounts(int &input, int &output) const;

private:
    int m_fd = -1;
    int m_openError = 0;
};

} // namespace kestrel
