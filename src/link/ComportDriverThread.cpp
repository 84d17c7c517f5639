#include "link/ComportDriverThread.h"

#include "common/Waits.h"
#include "link/LinkThread.h"

#include <array>
#include <chrono>

namespace kestrel {

int baudRateValue(TComPortBaudRate rate)
{
    static constexpr std::array<int, 13> kRates = {110,   300,   600,   1200,  2400,  4800,  9600,
                                                   14400, 19200, 38400, 56000, 57600, 115200};
    return kRates[rate < kRates.size() ? rate : br2400];
}

TTimerThread::TTimerThread(LinkThread *thread, std::function<void()> onTimer) : m_thread(thread)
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
        m_thread->setTimerEnabled(m_timerId, Enabled == 1);
}

TComportDriverThread::TComportDriverThread(LinkThread *thread, std::shared_ptr<const PortMap> map)
    : m_map(map ? std::move(map) : std::make_shared<const PortMap>()),
      TimerThread(thread, [this] { TimerEvent(); })
{
    TimerThread.Enabled = m_active ? 1 : 0;
    TimerThread.ApplyEnabled();
}

TComportDriverThread::~TComportDriverThread()
{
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
    if (m_holdsHandle) {
        OpenOk = 0;
        return true;
    }
    const QString path = devicePath();
    if (m_device.open(path.toStdString())) // usable or not, a handle is now held
        m_lossReported = false;
    m_holdsHandle = true;
    OpenOk = 1;
    ApplySettings();
    // Input thresholds, driver queue sizes and event notifications have no counterpart on a
    // POSIX terminal; the time-outs are applied per read and per write.
    linkSleep(waits::PortOpen);
    return true;
}

bool TComportDriverThread::Reopen()
{
    if (!LinkLost() && m_device.isValid())
        return true;
    if (!m_device.open(devicePath().toStdString()))
        return false;
    m_lossReported = false;
    m_holdsHandle = true;
    OpenOk = 1;
    ApplySettings();
    linkSleep(waits::PortOpen);
    return true;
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
    }
    return true;
}

void TComportDriverThread::ApplySettings()
{
    if (!m_holdsHandle)
        return;
    if (!m_device.configure(lineSettings()))
        OpenOk = 0;
}

int TComportDriverThread::ReadPending(QByteArray &text)
{
    text.clear();
    if (!m_device.isValid())
        return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxReadMs);
    unsigned char byte = 0;
    int received = 0;
    SerialDevice::ReadResult result;
    while ((result = m_device.readByte(byte, waits::ByteRead)) == SerialDevice::ReadResult::Byte) {
        if (byte != 0)
            text.append(static_cast<char>(byte));
        ++received;
        if (received >= m_inputBufferSize || std::chrono::steady_clock::now() >= deadline)
            break;
    }
    if (result == SerialDevice::ReadResult::HungUp)
        noticeLoss();
    return static_cast<int>(text.size());
}

bool TComportDriverThread::WriteBytes(const char *bytes, int count)
{
    if (count < 0 || !m_device.isValid())
        return false;
    const bool written = m_device.writeAll(bytes, static_cast<std::size_t>(count), waits::WriteTotal);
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
    // Runs on the link thread, which has no window events to process here. A hang-up shows
    // here too while nothing reads the port (polling paused).
    if (IsOpen() && m_device.isValid() && !m_device.lineAlive()) {
        noticeLoss();
        return;
    }
    if (IsOpen()) {
        int input = 0;
        int output = 0;
        QueueCounts(input, output);
        if (input > 0 && OnReceiveData) {
            DataArrived = 1;
            OnReceiveData(this);
        }
    }
}

void TComportDriverThread::DoReceiveData()
{
    if (OnReceiveData)
        OnReceiveData(this);
}

bool TComportDriverThread::QueueCounts(int &input, int &output) const
{
    return m_device.queueCounts(input, output);
}

} // namespace kestrel
