#pragma once

#include "common/Waits.h"
#include "link/PortMap.h"
#include "link/SerialDevice.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kestrel {

class LinkThread;

enum TComPortNumber : std::uint8_t { pnCOM1, pnCOM2, pnCOM3, pnCOM4 };
enum TComPortBaudRate : std::uint8_t {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200
};
enum TComPortDataBits : std::uint8_t { db5BITS, db6BITS, db7BITS, db8BITS };
enum TComPortStopBits : std::uint8_t { sb1BITS, sb1HALFBITS, sb2BITS };
enum TComPortParity : std::uint8_t { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };
enum TComportHwHandshaking : std::uint8_t { hhNONE, hhRTSCTS };
enum TComPortSwHandshaking : std::uint8_t { shNONE, shXONXOFF };

int baudRateValue(TComPortBaudRate rate);

// The component's errors carry a message and a number, as 101 and 102.
class ComportError : public std::runtime_error
{
public:
    ComportError(int helpContext, const char *message)
        : std::runtime_error(message), m_helpContext(helpContext)
    {
    }
    int HelpContext() const { return m_helpContext; }

private:
    int m_helpContext;
};

// The component's 500 ms timer. It is a timer of the link thread, so its events run there,
// between jobs, and never on the GUI thread. Suspending is disabling it. It fires only while an
// event has something to do (`due`): a port to open.
class TTimerThread
{
public:
    TTimerThread(LinkThread *thread, std::function<void()> onTimer, std::function<bool()> due);
    ~TTimerThread();
    TTimerThread(const TTimerThread &) = delete;
    TTimerThread &operator=(const TTimerThread &) = delete;

    std::uint8_t Enabled = 0;
    void ApplyEnabled();

private:
    LinkThread *m_thread;
    std::function<bool()> m_due;
    int m_timerId = 0;
};

// One serial port. Used only on the link thread (or, in tests, on one thread). Opening is
// exclusive; reading polls one byte at a time and ends when the line has been quiet for 71 ms.
class TComportDriverThread
{
public:
    // `thread` runs the timer (none: the component has no timer events); `map` names the devices.
    explicit TComportDriverThread(LinkThread *thread = nullptr, std::shared_ptr<const PortMap> map = {});
    ~TComportDriverThread(); // ends the timer first, then closes the port
    TComportDriverThread(const TComportDriverThread &) = delete;
    TComportDriverThread &operator=(const TComportDriverThread &) = delete;

    // Properties, with their values at construction.
    bool Active() const { return m_active; }
    void setActive(bool active);
    TComPortNumber ComPort() const { return m_comPort; }
    void setComPort(TComPortNumber port);
    TComPortBaudRate ComPortSpeed() const { return m_speed; }
    void setComPortSpeed(TComPortBaudRate v) { storeAndApply(m_speed, v); }
    TComPortDataBits ComPortDataBits() const { return m_dataBits; }
    void setComPortDataBits(TComPortDataBits v) { storeAndApply(m_dataBits, v); }
    TComPortStopBits ComPortStopBits() const { return m_stopBits; }
    void setComPortStopBits(TComPortStopBits v) { storeAndApply(m_stopBits, v); }
    TComPortParity ComPortParity() const { return m_parity; }
    void setComPortParity(TComPortParity v) { storeAndApply(m_parity, v); }
    TComportHwHandshaking ComPortHwHandshaking() const { return m_hw; }
    void setComPortHwHandshaking(TComportHwHandshaking v) { storeAndApply(m_hw, v); }
    TComPortSwHandshaking ComPortSwHandshaking() const { return m_sw; }
    void setComPortSwHandshaking(TComPortSwHandshaking v) { storeAndApply(m_sw, v); }
    std::uint16_t ComPortInputBufferSize() const { return m_inputBufferSize; }
    void setComPortInputBufferSize(std::uint16_t v) { storeAndApply(m_inputBufferSize, v); }

    // 1 while the port is usable: the device is open and took the line settings. Told by the
    // device itself, so a hang-up (which closes it) reads 0 at once and a search retry reopens it.
    std::uint8_t OpenOk() const { return m_device.isValid() && m_settingsApplied ? 1 : 0; }
    // A handle is held, usable or not (a failed open counts too).
    bool IsOpen() const { return m_holdsHandle; }
    bool OpenPort();
    bool ClosePort();

    // The device hung up (a pulled cable, an unplugged adapter): its descriptor is closed and
    // reads and writes fail at once until Reopen. OnLinkLost runs once per loss, on the thread
    // that noticed it (the link thread).
    bool LinkLost() const { return m_device.hungUp(); }
    std::function<void(TComportDriverThread *)> OnLinkLost;
    // After a loss: opens the same device path again (a symbolic link is followed anew). True
    // when it opened; then the settings are applied and the usual open pause follows. A device
    // still missing costs no pause.
    bool Reopen();
    // Resumes output that a stray XOFF stopped.
    void RestartOutput();
    // The pause after every open attempt: the component's 1000 ms unless a caller that must be
    // quick (the power-down at the end of a shutdown) shortens it before opening.
    void setOpenPause(std::chrono::milliseconds pause) { m_openPause = pause; }
    void ApplySettings();
    // Reads until the line has been quiet for 71 ms after the last byte received.
    int ReadPending(QByteArray &text);
    // Reads what waits in the input now, without waiting for more.
    int ReadWaiting(QByteArray &text);
    // The same with two refinements that leave the line's timing as it is:
    // - `pause`: the read is a sleep of that long followed by a read, made as one wait; a byte
    //   that comes during the pause is taken at once, and the quiet time counts from the end of
    //   the pause at the earliest.
    // - `expectedBytes`: once the first byte is in, the read lets as many bytes in all arrive
    //   at the line's speed before it looks again, instead of waking for each one. The quiet
    //   time still counts from the moment the last byte was seen, which is never before it came.
    // - `interruptFd`: becoming readable while the line is quiet ends the read early; then
    //   lastReadInterrupted() holds and `text` has what came before.
    int ReadPending(QByteArray &text, std::chrono::milliseconds pause, int expectedBytes,
                    int interruptFd = -1);
    // How a reply's read ends: when the line has been quiet for 71 ms (as ReadPending), or as
    // soon as an LF is in, leaving its quiet owed (replyQuietOwedFrom) to a later read.
    enum class ReplyEnd { Quiet, LineFeed };
    // The first read of a one-byte command's reply, sent last: ReadPending expecting the reply's
    // last length. Once the unit's answer time for `command` is known, the read sleeps until the
    // whole reply should be in and looks once, instead of waking for its first byte and again
    // for the rest. A reply that is late is waited for as before, and its time learnt anew.
    int ReadReply(QByteArray &text, char command, ReplyEnd end = ReplyEnd::Quiet);
    // After a read that ended at its LF: when its quiet began (its last bytes were taken then).
    // Empty after any other read.
    std::optional<SerialDevice::SteadyClock::time_point> replyQuietOwedFrom() const
    {
        return m_quietOwedFrom;
    }
    // The quiet a reply still owes and the drain after it, as one wait. First the reply's 71 ms
    // of quiet from `quietFrom`: a byte in it puts off all that follows, as it would have put
    // off the reply's end. Then ReadPending with `pause`. `interruptFd` ends the read early, but
    // never before the reply's quiet and the first `guarded` of the pause are over; with -1 the
    // read ends there, without the rest of the pause.
    int DrainAfterReply(QByteArray &text, SerialDevice::SteadyClock::time_point quietFrom,
                        std::chrono::milliseconds guarded, std::chrono::milliseconds pause, int interruptFd);
    bool lastReadInterrupted() const { return m_lastReadInterrupted; }
    // The time one character takes on the line at the present settings.
    std::chrono::microseconds characterTime() const;
    // The length of the last reply to each one-byte command, up to its line end: what the
    // next read for that command may expect (0: nothing known).
    int expectedReplySize(char command) const { return m_replySizes[static_cast<unsigned char>(command)]; }
    void noteReplySize(char command, int bytes)
    {
        m_replySizes[static_cast<unsigned char>(command)] =
            static_cast<std::uint8_t>(std::clamp(bytes, 0, 255));
    }
    bool WriteBytes(const char *bytes, int count);
    // When the last write ended (attempted or not, on a usable device): the last moment
    // something went to the unit.
    SerialDevice::SteadyClock::time_point lastWriteEnd() const { return m_lastWriteEnd; }
    // The open device's descriptor, for a wait that watches it; -1 while none is open.
    int descriptor() const { return m_device.descriptor(); }
    bool SendText(const QByteArray &text);
    void TimerEvent();

    QString portName() const; // "COM1" .. "COM4"
    QString devicePath() const;
    // The errno of the last failed open, or 0.
    int openError() const { return m_device.openError(); }

    // A reading never runs away: an endless stream ends a read after this many bytes or this
    // long, whichever comes first. A read under way finishes even when closing begins, so the
    // exchange it belongs to is never cut in the middle of a reply.
    static constexpr int kMaxReadMs = 1000;

    // A unit that answered faster later on is noticed: after this many predicted looks at one
    // command's reply, its first byte is waited for again.
    static constexpr int kLooksPerMeasure = 64;

private:
    // How long after a command its reply's first byte was in.
    struct Answer
    {
        bool known = false;
        SerialDevice::SteadyClock::duration time{};
        int looks = 0; // predicted looks since it was measured
    };

    LineSettings lineSettings() const;
    SerialDevice::SteadyClock::duration gatherByteTime() const;
    // A reply's quiet still owed when a read begins, and the part of the read after it that an
    // interruption does not cut short.
    struct OwedQuiet
    {
        SerialDevice::SteadyClock::time_point from;
        std::chrono::milliseconds guarded{0};
        bool guardedOnly = false; // the read ends when the guarded part is over
    };
    int readInput(QByteArray &text, std::chrono::milliseconds pause, SerialDevice::Gather gather,
                  int interruptFd, SerialDevice::Gathered *gathered, const OwedQuiet *owed = nullptr,
                  ReplyEnd end = ReplyEnd::Quiet);
    void noticeLoss();
    // After an open attempt: a handle is held from now on, the settings are applied, the timer
    // follows, and the usual open pause is made.
    void holdHandle();
    // A line setting takes effect at once on a held handle.
    template <typename T> void storeAndApply(T &field, T value)
    {
        field = value;
        if (m_holdsHandle)
            ApplySettings();
    }

    bool m_active = false;
    TComPortNumber m_comPort = pnCOM1;
    TComPortBaudRate m_speed = br2400;
    TComPortDataBits m_dataBits = db8BITS;
    TComPortStopBits m_stopBits = sb1BITS;
    TComPortParity m_parity = ptNONE;
    TComportHwHandshaking m_hw = hhNONE;
    TComPortSwHandshaking m_sw = shNONE;
    std::uint16_t m_inputBufferSize = 2048;
    std::chrono::milliseconds m_openPause{waits::PortOpen};

    std::shared_ptr<const PortMap> m_map;
    // A failed open still counts as a held handle (an invalid one): the component does not
    // retry by itself until ClosePort.
    bool m_holdsHandle = false;
    bool m_settingsApplied = false; // the device took the present line settings
    bool m_lossReported = false;    // OnLinkLost ran for the present loss
    bool m_lastReadInterrupted = false;
    std::optional<SerialDevice::SteadyClock::time_point> m_quietOwedFrom;
    LinkThread *m_thread = nullptr;
    int m_watchId = 0; // the link thread's watch for a hang-up while nothing reads
    std::array<std::uint8_t, 256> m_replySizes{};
    std::array<Answer, 256> m_answers{};
    SerialDevice::SteadyClock::time_point m_lastWriteEnd{}; // when the last write was done
    SerialDevice m_device;

public:
    TTimerThread TimerThread; // declared last: destroyed first, before the port closes
};

} // namespace kestrel
