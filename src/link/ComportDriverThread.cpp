#include "link/ComportDriverThread.h"

#include "common/Waits.h"
#include "link/LinkThread.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace kestrel {

int baudRateValue(TComPortBaudRate rate)
{
    static constexpr std::array<int, 13> kRates = {110,   300,   600,   1200,  2400,  4800,  9600,
                                                   14400, 19200, 38400, 56000, 57600, 115200};
    return kRates[rate < kRates.size() ? rate : br2400];
}

TTimerThread::TTimerThread(LinkThread *thread, std::function<void()> onTimer, std::function<bool()> due)
    : m_thread(thread), m_due(std::move(due))
{
    if (m_thread)
        m_timerId = m_thread->addTimer(waits::TimerPeriod, std::move(onTimer), false);
}

TTimerThread::~TTimerThread()
{
    if (m_thread)
        m_thread->removeTimer(m_timerId);
}

void TTimerThread::ApplyEnabled()
{
    if (m_thread)
        m_thread->setTimerEnabled(m_timerId, Enabled == 1 && (!m_due || m_due()));
}

TComportDriverThread::TComportDriverThread(LinkThread *thread, std::shared_ptr<const PortMap> map)
    : m_map(map ? std::move(map) : std::make_shared<const PortMap>()), m_thread(thread),
      TimerThread(
          thread, [this] { TimerEvent(); }, [this] { return !m_holdsHandle; })
{
    TimerThread.Enabled = m_active ? 1 : 0;
    TimerThread.ApplyEnabled();
    // A hang-up while nothing reads (polling paused) is seen by the link thread's idle wait.
    if (m_thread) {
        m_watchId = m_thread->addHangUpWatch([this] { return m_active ? m_device.descriptor() : -1; },
                                             [this] {
                                                 if (m_device.isValid() && !m_device.lineAlive())
                                                     noticeLoss();
                                             });
    }
}

TComportDriverThread::~TComportDriverThread()
{
    if (m_thread)
        m_thread->removeHangUpWatch(m_watchId);
    TimerThread.Enabled = 0;
    TimerThread.ApplyEnabled();
    ClosePort();
}

QString TComportDriverThread::portName() const
{
    return QStringLiteral("COM%1").arg(1 + static_cast<int>(m_comPort));
}

QString TComportDriverThread::devicePath() const
{
    return m_map->devicePath(static_cast<int>(m_comPort));
}

void TComportDriverThread::setActive(bool active)
{
    m_active = active;
    if (active) {
        QByteArray discarded;
        ReadPending(discarded);
        TimerThread.Enabled = 1;
    } else {
        TimerThread.Enabled = 0;
    }
    TimerThread.ApplyEnabled();
}

void TComportDriverThread::setComPort(TComPortNumber port)
{
    if (!m_holdsHandle)
        m_comPort = port;
}

LineSettings TComportDriverThread::lineSettings() const
{
    LineSettings s;
    s.baudRate = baudRateValue(m_speed);
    s.dataBits = 5 + static_cast<int>(m_dataBits);
    s.parity = static_cast<LineSettings::Parity>(m_parity);
    s.stopBits = static_cast<LineSettings::StopBits>(m_stopBits);
    // The hardware-handshake choice gives output-only XON/XOFF with RTS held off; it does
    // not enable CTS flow control.
    s.outputXonXoff = m_hw == hhRTSCTS || m_sw == shXONXOFF;
    s.inputXonXoff = m_sw == shXONXOFF;
    return s;
}

bool TComportDriverThread::OpenPort()
{
    if (m_holdsHandle)
        return true;
    if (m_device.open(devicePath().toStdString())) // usable or not, a handle is now held
        m_lossReported = false;
    holdHandle();
    return true;
}

bool TComportDriverThread::Reopen()
{
    if (!LinkLost() && m_device.isValid())
        return true;
    if (!m_device.open(devicePath().toStdString()))
        return false;
    m_lossReported = false;
    holdHandle();
    return true;
}

void TComportDriverThread::holdHandle()
{
    m_holdsHandle = true;
    TimerThread.ApplyEnabled();
    ApplySettings();
    // Input thresholds, driver queue sizes and event notifications have no counterpart on a
    // POSIX terminal; the time-outs are applied per read and per write.
    linkSleep(m_openPause);
}

void TComportDriverThread::RestartOutput()
{
    m_device.restartOutput();
}

void TComportDriverThread::noticeLoss()
{
    if (m_device.hungUp() && !m_lossReported) {
        m_lossReported = true;
        if (OnLinkLost)
            OnLinkLost(this);
    }
}

bool TComportDriverThread::ClosePort()
{
    if (m_holdsHandle) {
        m_device.close();
        m_holdsHandle = false;
        TimerThread.ApplyEnabled();
    }
    return true;
}

void TComportDriverThread::ApplySettings()
{
    if (m_holdsHandle)
        m_settingsApplied = m_device.configure(lineSettings());
}

int TComportDriverThread::ReadPending(QByteArray &text)
{
    return ReadPending(text, std::chrono::milliseconds(0), 0);
}

int TComportDriverThread::ReadWaiting(QByteArray &text)
{
    text.clear();
    if (!m_device.isValid())
        return 0;
    std::array<unsigned char, 256> buffer;
    SerialDevice::ReadResult result = SerialDevice::ReadResult::Data;
    while (result == SerialDevice::ReadResult::Data && text.size() < m_inputBufferSize) {
        std::size_t got = 0;
        result = m_device.readSome(buffer.data(), buffer.size(), got, SerialDevice::SteadyClock::now());
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] != 0)
                text.append(static_cast<char>(buffer[i]));
        }
    }
    if (result == SerialDevice::ReadResult::HungUp)
        noticeLoss();
    return static_cast<int>(text.size());
}

std::chrono::microseconds TComportDriverThread::characterTime() const
{
    const LineSettings s = lineSettings();
    const int bits = 1 + s.dataBits + (s.parity == LineSettings::Parity::None ? 0 : 1) +
                     (s.stopBits == LineSettings::StopBits::One ? 1 : 2);
    return std::chrono::microseconds(1'000'000LL * bits / s.baudRate);
}

int TComportDriverThread::ReadPending(QByteArray &text, std::chrono::milliseconds pause, int expectedBytes,
                                      int interruptFd)
{
    SerialDevice::Gather gather;
    gather.bytes = static_cast<std::size_t>(std::max(0, expectedBytes));
    return readInput(text, pause, gather, interruptFd, nullptr);
}

int TComportDriverThread::ReadReply(QByteArray &text, char command, ReplyEnd end)
{
    using Look = SerialDevice::Gathered::Look;
    Answer &answer = m_answers[static_cast<unsigned char>(command)];
    SerialDevice::Gather gather;
    gather.bytes = m_replySizes[static_cast<unsigned char>(command)];
    if (answer.known && answer.looks < kLooksPerMeasure && gather.bytes > 1) {
        gather.lookAt = m_lastWriteEnd + answer.time + gatherByteTime() * static_cast<int>(gather.bytes - 1) +
                        SerialDevice::kLastByteLeeway;
    }
    SerialDevice::Gathered seen;
    const int received = readInput(text, std::chrono::milliseconds(0), gather, -1, &seen, nullptr, end);
    if (seen.firstByte != SerialDevice::SteadyClock::time_point{}) {
        answer = {true, seen.firstByte - m_lastWriteEnd, 0};
    } else if ((seen.look == Look::Short && seen.atLook * 2 < gather.bytes) || seen.look == Look::Early) {
        // It began well after the look, or well before it: the next read wakes for its first byte.
        answer.known = false;
    } else if (seen.look != Look::None) {
        ++answer.looks; // whole, or all but its last bytes (shorter, or handed on a little late)
    }
    return received;
}

SerialDevice::SteadyClock::duration TComportDriverThread::gatherByteTime() const
{
    // A unit that sends a little slower than the line could is allowed 2 %.
    return std::chrono::duration_cast<SerialDevice::SteadyClock::duration>(characterTime() * 51 / 50);
}

int TComportDriverThread::DrainAfterReply(QByteArray &text, SerialDevice::SteadyClock::time_point quietFrom,
                                          std::chrono::milliseconds guarded, std::chrono::milliseconds pause,
                                          int interruptFd)
{
    const OwedQuiet owed{quietFrom, guarded, interruptFd < 0};
    return readInput(text, pause, SerialDevice::Gather{}, interruptFd, nullptr, &owed);
}

int TComportDriverThread::readInput(QByteArray &text, std::chrono::milliseconds pause,
                                    SerialDevice::Gather gather, int interruptFd,
                                    SerialDevice::Gathered *gathered, const OwedQuiet *owed, ReplyEnd end)
{
    using Clock = SerialDevice::SteadyClock;
    using Result = SerialDevice::ReadResult;
    text.clear();
    m_lastReadInterrupted = false;
    m_quietOwedFrom.reset();
    if (!m_device.isValid())
        return 0;
    const auto start = Clock::now();
    // A reply's quiet still owed runs first; the pause begins when it is over.
    auto replyQuietEnd = owed ? std::max(start, owed->from + waits::ByteRead) : start;
    auto quietFrom = replyQuietEnd + pause; // no end before the pause is over
    const auto hardEnd = quietFrom + std::chrono::milliseconds(kMaxReadMs);
    const auto guardEnd = [&] {
        return replyQuietEnd + (owed ? owed->guarded : std::chrono::milliseconds(0));
    };
    // Waiting out the guarded part only: asked for, or an interruption came before it was over.
    bool guardOnly = owed && owed->guardedOnly;
    bool interrupted = false;
    auto deadline = guardOnly ? guardEnd() : quietFrom + waits::ByteRead;
    std::array<unsigned char, 256> buffer;
    int received = 0;
    // A reply of known length: the rest of it needs its time on the line, so the read lets it
    // arrive before it looks. Nothing is missed by not looking sooner, since the quiet time
    // counts from when it looks.
    gather.perByte = gatherByteTime();
    gather.end = hardEnd;
    Result result;
    for (;;) {
        const int left = std::max(1, static_cast<int>(m_inputBufferSize) - received);
        const std::size_t room = std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(left));
        std::size_t got = 0;
        result = m_device.readSome(buffer.data(), room, got, deadline, guardOnly ? -1 : interruptFd, gather,
                                   gathered);
        if (result == Result::Interrupted && owed && Clock::now() < guardEnd()) {
            interrupted = guardOnly = true;
            deadline = guardEnd();
            continue;
        }
        if (result == Result::TimedOut && interrupted)
            result = Result::Interrupted;
        if (result != Result::Data)
            break;
        // A reply read in part (a look that came early) gathers its rest alike.
        gather.before += got;
        gather.lookAt = {};
        const auto seen = Clock::now();
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] != 0)
                text.append(static_cast<char>(buffer[i]));
        }
        received += static_cast<int>(got);
        if (owed && seen < replyQuietEnd) { // still the reply's: its quiet starts again
            replyQuietEnd = seen + waits::ByteRead;
            quietFrom = replyQuietEnd + pause;
        }
        if (end == ReplyEnd::LineFeed && text.contains('\n')) {
            m_quietOwedFrom = seen;
            break;
        }
        if (received >= m_inputBufferSize || seen >= hardEnd)
            break;
        deadline = guardOnly ? guardEnd() : std::max(seen, quietFrom) + waits::ByteRead;
    }
    if (result == Result::HungUp)
        noticeLoss();
    m_lastReadInterrupted = result == Result::Interrupted;
    return static_cast<int>(text.size());
}

bool TComportDriverThread::WriteBytes(const char *bytes, int count)
{
    if (count < 0 || !m_device.isValid())
        return false;
    const bool written = m_device.writeAll(bytes, static_cast<std::size_t>(count), waits::WriteTotal);
    m_lastWriteEnd = SerialDevice::SteadyClock::now();
    if (!written)
        noticeLoss();
    return written;
}

bool TComportDriverThread::SendText(const QByteArray &text)
{
    if (!IsOpen() && !OpenPort())
        throw ComportError(101, "Could not connect to COM-port !");
    if (!WriteBytes(text.constData(), static_cast<int>(text.size())))
        throw ComportError(102, "Could not send to COM-port !");
    return true;
}

void TComportDriverThread::TimerEvent()
{
    if (!IsOpen() && !OpenPort())
        throw ComportError(101, "TimerEvent: Could not connect to COM-port !");
    // Runs on the link thread, which has no window events to process here. A device that
    // hung up (also during the open pause) is reported here; while a handle is held and
    // nothing reads, the link thread's idle wait watches for it.
    if (IsOpen() && m_device.isValid() && !m_device.lineAlive())
        noticeLoss();
}

} // namespace kestrel
