/*
 * Runs calls on another thread by queueing them under a mutex and waking a receiver object there
 * with a Qt event, whose handler empties the queue.
 */
#include "common/ThreadHandOver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace kestrel {

class ThreadHandOver::Receiver : public QObject
{
public:
    explicit Receiver(ThreadHandOver &owner) : m_owner(owner) {}

    static QEvent::Type type()
    {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != type())
            return QObject::event(e);
        m_owner.runQueued();
        return true;
    }

private:
    ThreadHandOver &m_owner;
};

ThreadHandOver::ThreadHandOver() : m_receiver(std::make_unique<Receiver>(*this)) {}

ThreadHandOver::~ThreadHandOver() = default;

void ThreadHandOver::post(std::function<void()> call)
{
    bool first = false;
    {
        std::lock_guard lock(m_mutex);
        // Only the call that finds the queue empty posts an event: three calls handed before
        // runQueued swaps the queue cost one event.
        first = m_queue.empty();
        m_queue.push_back(std::move(call));
    }
    if (first)
        QCoreApplication::postEvent(m_receiver.get(), new QEvent(Receiver::type()));
}

void ThreadHandOver::runQueued()
{
    // Calls run in the order handed, outside the lock: a call may hand over another.
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(m_mutex);
        calls.swap(m_queue);
    }
    // A call handed from here finds m_queue empty again, so it posts a new event and runs in a
    // later round.
    for (auto &call : calls)
        call();
}

} // namespace kestrel
