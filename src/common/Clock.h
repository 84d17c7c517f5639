#pragma once

#include <QDateTime>
#include <mutex>

namespace kestrel {

// The one source of local date and time. The program uses SystemClock; tests inject a
// ManualClock so that slots, stamps and the midnight change can be checked at any moment.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// Thread-safe: the link thread stamps messages while a test moves the time.
class ManualClock : public Clock
{
public:
    explicit ManualClock(QDateTime start) : m_now(std::move(start)) {}
    QDateTime now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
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
    }

private:
    mutable std::mutex m_mutex; // guards m_now
    QDateTime m_now;
};

} // namespace kestrel
