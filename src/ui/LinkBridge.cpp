/*
 * Passes jobs to the link thread and closures to the GUI object's event loop. The blocking calls
 * queue a closure, then stay in the link's waitUntil until a flag is set and notifyWaiters is
 * called.
 */
#include "ui/LinkBridge.h"

#include "common/ThreadRole.h"

#include <QMetaObject>
#include <atomic>
#include <memory>

namespace kestrel {

LinkBridge::LinkBridge(LinkThread &link, QObject &gui) : m_link(link), m_gui(&gui) {}

bool LinkBridge::post(LinkThread::Job job)
{
    return m_link.post(std::move(job));
}

void LinkBridge::onGui(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_gui.data(), std::move(fn), Qt::QueuedConnection);
}

bool LinkBridge::onGuiAndWait(std::function<void()> fn)
{
    refuseGuiThread("LinkBridge::onGuiAndWait");
    // Shared ownership, since the queued closure may still run after a wait that ended early has
    // returned.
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
            // Stored after button, so a waiter that sees given set reads the chosen button, not
            // the initial 0.
            reply->given.store(true);
            m_link.notifyWaiters();
        });
    });
    if (!m_link.waitUntil([reply] { return reply->given.load(); }))
        return std::nullopt;
    return reply->button.load();
}

} // namespace kestrel
