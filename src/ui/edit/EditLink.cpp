/*
 * Gives an edit job its exchanges, waits and polling control on the link thread, and turns a
 * cancel or the closing of the program into EditStopped. Stops are noticed between operations: a
 * SendCommand under way is not interrupted. exchangeToTheEnd heeds only closing, while readPending
 * and the two polling calls check neither, so a job that is being stopped can still use them.
 */
#include "ui/edit/EditLink.h"

#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "protocol/CommandExchange.h"
#include "protocol/PollLoop.h"

#include <algorithm>
#include <cstdlib>

namespace kestrel {
namespace {

// How often a long wait looks at the cancel flag.
constexpr auto kCancelCheck = std::chrono::milliseconds(20);

} // namespace

EditLink::EditLink(LinkThread &link, TSThread &poller, TComportDriverThread *port, CancelFlag cancel)
    : m_link(link), m_poller(poller), m_port(port), m_cancel(std::move(cancel))
{
}

void EditLink::assertLinkThread() const
{
    // Every byte of an edit goes through the link thread; anywhere else would race the poll
    // loop for the port and freeze the window.
    if (!m_link.isCurrent())
        std::abort();
}

bool EditLink::cancelled() const
{
    // The flag may be null; such a job stops only when the link thread is asked to.
    return (m_cancel && m_cancel->load()) || m_link.stopRequested();
}

void EditLink::checkpoint() const
{
    if (cancelled())
        throw EditStopped();
}

void EditLink::wait(std::chrono::milliseconds duration)
{
    assertLinkThread();
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        // Checked before the time left, so even a wait of zero notices a cancel.
        checkpoint();
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return;
        // Rounding up keeps a remainder such as 0.4 ms from becoming a sleep of 0 and a busy loop.
        // A 50 ms wait sleeps about 20, 20 and 10 ms, looking at the flag in between.
        linkSleep(std::min(std::chrono::ceil<std::chrono::milliseconds>(left), kCancelCheck));
    }
}

QByteArray EditLink::exchange(const QByteArray &command)
{
    assertLinkThread();
    checkpoint();
    if (m_port == nullptr)
        throw ComportError(101, "Could not connect to COM-port !");
    QByteArray reply = SendCommand(*m_port, command);
    // A cancel that came during the exchange discards the reply, although the command has already
    // gone out.
    checkpoint();
    return reply;
}

QByteArray EditLink::exchangeToTheEnd(const QByteArray &command)
{
    assertLinkThread();
    if (m_link.stopRequested())
        throw EditStopped();
    if (m_port == nullptr)
        throw ComportError(101, "Could not connect to COM-port !");
    QByteArray reply = SendCommand(*m_port, command);
    // A cancel is deliberately not looked at: the caller still gets the reply, and the job stops
    // at its next checkpoint.
    if (m_link.stopRequested())
        throw EditStopped();
    return reply;
}

void EditLink::sendText(const QByteArray &text)
{
    assertLinkThread();
    checkpoint();
    if (m_port == nullptr)
        throw ComportError(101, "Could not connect to COM-port !");
    m_port->SendText(text);
}

QByteArray EditLink::readPending()
{
    assertLinkThread();
    QByteArray text;
    // Without a port the result is empty, where the sending methods throw error 101.
    if (m_port != nullptr)
        m_port->ReadPending(text);
    return text;
}

void EditLink::pausePolling()
{
    assertLinkThread();
    m_poller.PausePolling();
}

void EditLink::resumePolling()
{
    // No checkpoint here: throwing on a cancelled job would leave polling paused.
    assertLinkThread();
    m_poller.ResumePolling();
}

} // namespace kestrel
