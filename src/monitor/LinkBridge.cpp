#include "monitor/LinkBridge.h"

#include "common/ThreadRole.h"

#include <atomic>
#include <memory>

namespace kestrel {

LinkBridge::LinkBridge(LinkThread &link) : m_link(link)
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
    m_toGui.post(std::move(fn));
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
