#include "monitor/LinkBridge.h"

#include "common/ThreadRole.h"

#include <QCoreApplication>
#include <QEvent>
#include <atomic>
#include <memory>

namespace kestrel {

class LinkBridge::Receiver : public QObject
{
public:
    explicit Receiver(LinkBridge &bridge) : m_bridge(bridge) {}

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
        m_bridge.runQueued();
        return true;
    }

private:
    LinkBridge &m_bridge;
};

LinkBridge::LinkBridge(LinkThread &link) : m_link(link), m_receiver(std::make_unique<Receiver>(*this))
{
    requireGuiThread("LinkBridge::LinkBridge");
}

LinkBridge::~LinkBridge() = default;

bool LinkBridge::post(LinkThread::Job job)
{
    return m_link.post(std::move(job));
}

void LinkBridge::onGui(std::function<void()> fn)
{
    bool first = false;
    {
        std::lock_guard lock(m_queueMutex);
        first = m_queue.empty();
        m_queue.push_back(std::move(fn));
    }
    // Calls that join a waiting queue ride on the event already posted for it.
    if (first)
        QCoreApplication::postEvent(m_receiver.get(), new QEvent(Receiver::type()));
}

void LinkBridge::runQueued()
{
    // Calls run in the order posted, outside the lock: a call may post another.
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(m_queueMutex);
        calls.swap(m_queue);
    }
    for (auto &call : calls)
        call();
}

bool LinkBridge::onGuiAndWait(std::function<void()> fn)
{
    refuseGuiThread("LinkBridge::onGuiAndWait");
    auto done = std::make_shared<std::atomic<bool>>(false);
    onGui([this, fn = std::move(fn), done] {
        fn();
        done->store(true);
        m_link.notifyWaiters();
    });
    return m_link.waitUntil([done] { return done->load(); });
}

std::optional<int> LinkBridge::ask(Question question)
{
    refuseGuiThread("LinkBridge::ask");
    struct Reply
    {
        std::atomic<bool> given{false};
        std::atomic<int> button{0};
    };
    auto reply = std::make_shared<Reply>();
    onGui([this, question = std::move(question), reply] {
        question([this, reply](int button) {
            reply->button.store(button);
            reply->given.store(true);
            m_link.notifyWaiters();
        });
    });
    // Nothing is under way on the port while the question is open: the link thread's idle work
    // (alerts and the status for a server) goes on meanwhile.
    if (!m_link.waitUntilDoingIdleWork([reply] { return reply->given.load(); }))
        return std::nullopt;
    return reply->button.load();
}

} // namespace kestrel
