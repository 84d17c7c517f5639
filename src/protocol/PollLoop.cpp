#include "protocol/PollLoop.h"

#include "common/Waits.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "protocol/AlertScan.h"
#include "protocol/CommandExchange.h"
#include "protocol/ModelTable.h"

namespace kestrel {

TSThread::TSThread(LinkThread &link, const Clock &clock, QLocale locale)
    : Commands(kPollList), m_link(link), m_clock(clock), m_locale(std::move(locale))
{
}

void TSThread::start()
{
    Index = 0;
    Polling = 1;
    m_link.setBackground([this] { return step(); });
}

bool TSThread::sleepPendingDelay()
{
    std::chrono::milliseconds wait{0};
    {
        std::lock_guard lock(m_delayMutex);
        std::swap(wait, m_pendingDelay);
    }
    return wait.count() == 0 || linkSleep(wait);
}

bool TSThread::step()
{
    // A lost port is not polled: the link watch reopens it and wakes the loop.
    if (!sleepPendingDelay() || Polling != 1 || !m_port || m_port->LinkLost())
        return false;
    ++Index;
    // The step's pause and the drain after it are one wait: nothing goes out in between.
    m_port->ReadPending(m_drained, waits::PollStep, 0);
    if (Index == CommandCount)
        Index = 1;
    if (m_post)
        ScanAlerts(m_drained, m_clock, m_locale, m_post);
    if (linkStopping() || m_port->LinkLost())
        return false;
    const char command = Index <= Commands.size() ? Commands.at(Index - 1) : '\0';
    m_command[0] = command;
    std::chrono::milliseconds owed{0};
    Reply = SendCommand(*m_port, m_command, &owed);
    // A reply cut off by a hang-up is not shown: the loss has its own message.
    if (m_port->LinkLost())
        linkSleep(owed);
    else
        handOverAndWait(command, Index, Reply, owed);
    return true;
}

bool TSThread::handOverAndWait(char command, int index, const QByteArray &reply,
                               std::chrono::milliseconds pause)
{
    if (!m_handOff)
        return pause.count() == 0 || linkSleep(pause);
    m_shown = false;
    m_handOff(command, index, reply);
    // The window shows the reply during the pause; it wakes this thread only when the pause
    // is over before the reply has been shown.
    if (pause.count() > 0 && !linkSleep(pause))
        return false;
    m_waitingForShown = true;
    const bool shown = m_link.waitUntil([this] { return m_shown.load(); });
    m_waitingForShown = false;
    return shown;
}

void TSThread::replyShown()
{
    // Both flags are sequentially consistent: either the link thread sees the reply shown
    // before it would sleep, or this side sees it waiting and wakes it.
    m_shown = true;
    if (m_waitingForShown)
        m_link.notifyWaiters();
}

void TSThread::setPolling(int value)
{
    Polling = value;
    if (m_link.isCurrent())
        linkSleep(waits::PollFlag);
    else
        delayNextStep(waits::PollFlag);
    if (value == 1)
        m_link.wake();
}

void TSThread::PausePolling()
{
    setPolling(0);
}

void TSThread::ResumePolling()
{
    setPolling(1);
}

void TSThread::delayNextStep(std::chrono::milliseconds wait)
{
    std::lock_guard lock(m_delayMutex);
    m_pendingDelay += wait;
}

} // namespace kestrel
