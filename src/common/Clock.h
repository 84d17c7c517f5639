#pragma once

#include <QDateTime>
#include <chrono>
#include <mutex>

namespace kestrel {

// The one source of local date and time. The program uses SystemClock; tests inject a
// ManualClock so that slots, stamps and the midnight change can be checked at any moment.
//
// Beside it runs a monotonic time for durations: it never steps when the wall clock is set (by
// hand, by NTP, by a wrong real-time clock at boot), so a time measured across such a step stays
// the time that passed.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Time since an arbitrary origin; only differences mean anything.
    virtual std::chrono::milliseconds monotonic() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// Thread-safe: the link thread stamps messages while a test moves the time. advanceSeconds() lets
// time run (both clocks move); set() and stepWallSeconds() set the wall clock only, as a clock
// step does.
class ManualClock : public Clock
{
public:
    explicit ManualClock(QDateTime start) : m_now(std::move(start)) {}
    QDateTime now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    std::chrono::milliseconds monotonic() const override
    {
        std::lock_guard lock(m_mutex);
        return m_monotonic;
    }
    void set(QDateTime t)
    {
        std::lock_guard lock(m_mutex);
        m_now = std::move(t);
    }
    void advanceSeconds(qint64 s)
    {
        std::lock_guard lock(m_mutex);
        m_now = m_now.addSecs(s);
        m_monotonic += std::chrono::seconds(s);
    }
    void stepWallSeconds(qint64 s)
    {
        std::lock_guard lock(m_mutex);
        m_now = m_now.addSecs(s);
    }

private:
    mutable std::mutex m_mutex; // guards m_now and m_monotonic
    QDateTime m_now;
    std::chrono::milliseconds m_monotonic{0};
};

} // namespace kestrel
