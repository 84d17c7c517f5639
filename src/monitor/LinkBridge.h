#pragma once

#include "common/ThreadHandOver.h"
#include "link/LinkThread.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

namespace kestrel {

// The one way between the window and the link thread. The GUI thread posts jobs and never
// waits; the link thread sends calls back as queued calls and may wait for them (a polled reply
// being shown, a question being answered). Every wait ends when shutdown begins.
class LinkBridge
{
public:
    // Answers a question with the button the user chose; called once, on the GUI thread.
    using Answer = std::function<void(int button)>;
    // Asks on the GUI thread: shows a box (window-modal, no nested loop) and calls the answer later.
    using Question = std::function<void(Answer answer)>;

    // Made on the GUI thread; the calls it carries run there.
    explicit LinkBridge(LinkThread &link);
    ~LinkBridge();

    LinkThread &link() { return m_link; }

    // Any thread: a job for the link thread; false once shutdown has begun (the job is dropped).
    bool post(LinkThread::Job job);
    // Any thread: runs `fn` on the GUI thread later.
    void onGui(std::function<void()> fn);
    // Link thread: runs `fn` on the GUI thread and waits until it has run. False when shutdown
    // cut the wait short (`fn` may then not run at all).
    bool onGuiAndWait(std::function<void()> fn);
    // Link thread: asks and waits for the answer; nothing when shutdown cut the wait short. The
    // link thread's idle work goes on while it waits.
    std::optional<int> ask(Question question);

private:
    LinkThread &m_link;
    ThreadHandOver m_toGui; // made on the GUI thread; its end drops the calls still waiting
};

} // namespace kestrel
