#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrel {

// Calls handed from any thread to the thread that made this object, run there in the order
// handed. The calls wait in a queue under our own lock and Qt's event only says "look", so
// what a call carries is ordered by a lock that ThreadSanitizer sees (Qt's own are invisible to
// it). A call handed while earlier ones still wait rides on the event already posted for them.
// Calls still waiting when the object ends are dropped.
class ThreadHandOver
{
public:
    // Made on the thread the calls run on (it must run an event loop).
    ThreadHandOver();
    ~ThreadHandOver();
    ThreadHandOver(const ThreadHandOver &) = delete;
    ThreadHandOver &operator=(const ThreadHandOver &) = delete;

    // Any thread.
    void post(std::function<void()> call);

private:
    class Receiver;
    void runQueued();

    std::mutex m_mutex; // guards m_queue
    std::deque<std::function<void()>> m_queue;
    std::unique_ptr<Receiver> m_receiver; // lives on the receiving thread
};

} // namespace kestrel
