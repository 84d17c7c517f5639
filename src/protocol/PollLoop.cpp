#include "protocol/PollLoop.h"

#include "common/Waits.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "link/SerialDevice.h"
#include "protocol/AlertScan.h"
#include "protocol/AlertTable.h"
#include "protocol/CommandExchange.h"
#include "protocol/ModelTable.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace kestrel {

TSThread::TSThread(LinkThread &link, const Clock &clock, QLocale locale)
    : Commands(kPollList), m_link(link), m_clock(clock), m_locale(std::move(locale))
{
}

void TSThread::start()
{
    Index = 0;
    Polling = 1;
    m_drainedAhead.reset();
    m_link.setBackground([this] { return step(); });
}

std::chrono::milliseconds TSThread::takePendingDelay()
{
    std::chrono::milliseconds wait{0};
    std::lock_guard lock(m_delayMutex);
    std::swap(wait, m_pendingDelay);
    return wait;
}

bool TSThread::step()
{
    // Input drained at the end of the last step counts only when nothing ran in between.
    bool drainedAhead =
        std::exchange(m_drainedAhead, std::nullopt) == std::optional(m_link.jobsAndTimersRun());
    const auto delay = takePendingDelay();
    if (delay.count() > 0 && !linkSleep(delay))
        return false;
    // A lost port is not polled: the link watch reopens it and wakes the loop.
    if (Polling != 1 || !m_port || m_port->LinkLost())
        return false;
    if (statusOwedAfterPause()) {
        readStatus();
        if (linkStopping() || m_port->LinkLost())
            return false;
        drainedAhead = false; // the step drains afresh after it
    }
    ++Index;
    // The step's pause and the drain after it are one wait: nothing goes out in between.
    if (!drainedAhead || delay.count() > 0) {
        m_port->ReadPending(m_drained, waits::PollStep, 0);
        scanDrained();
    }
    if (Index == CommandCount)
        Index = 1;
    if (linkStopping() || m_port->LinkLost())
        return false;
    const char command = Index <= Commands.size() ? Commands.at(Index - 1) : '\0';
    m_command[0] = command;
    // The exchange's closing pause, and with the window the reply's quiet before it, are spent
    // in the wait that follows the hand-over: the window shows the reply while the line is quiet.
    Exchange exchange = exchangeCommand(*m_port, m_command,
                                        m_handOff ? TComportDriverThread::ReplyEnd::LineFeed
                                                  : TComportDriverThread::ReplyEnd::Quiet);
    Reply = std::move(exchange.reply);
    const std::chrono::milliseconds owed = exchange.pauseAfter;
    // A reply cut off by a hang-up is not shown: the loss has its own message.
    if (m_port->LinkLost()) {
        linkSleep(owed);
        return true;
    }
    if (!m_handOff)
        return handOverAndWait(command, Index, Reply, owed);
    m_shown = false;
    m_handOff(command, Index, Reply);
    if (drainAhead(owed, exchange.quietOwedFrom))
        m_drainedAhead = m_link.jobsAndTimersRun();
    waitUntilShown();
    return true;
}

void TSThread::scanDrained()
{
    // Input drained between replies: every alert character in it is one.
    QByteArray alerts;
    for (const char c : std::as_const(m_drained)) {
        if (isAlertChar(c))
            alerts.append(c);
    }
    reportAlerts(alerts);
}

void TSThread::reportAlerts(const QByteArray &alerts)
{
    if (alerts.isEmpty())
        return;
    if (m_post)
        ScanAlerts(alerts, m_clock, m_locale, m_post);
    if (m_seen)
        m_seen(alerts.back());
    if (m_alertsSeen)
        m_alertsSeen(alerts);
}

void TSThread::setStatusWatch(bool on, std::chrono::milliseconds every)
{
    // The period and the idle work are read by the link thread as it waits.
    if (!m_link.isCurrent())
        qFatal("TSThread::setStatusWatch runs on the link thread only");
    m_statusEvery = every;
    m_statusWatch = on;
    if (!on) {
        m_link.setIdleWork({});
        return;
    }
    m_link.setIdleWork({[this] { return statusReadDue(); },
                        [this] { return watching() ? m_port->descriptor() : -1; },
                        [this](bool input) { watchIdle(input); }});
}

bool TSThread::watching() const
{
    // Once polling has been started on the unit found, while it pauses and the unit is there.
    return m_statusWatch && Polling != 1 && m_port && !m_port->LinkLost() && m_port->OpenOk() == 1;
}

SerialDevice::SteadyClock::time_point TSThread::statusReadDue() const
{
    using Clock = SerialDevice::SteadyClock;
    if (!watching())
        return Clock::time_point::max();
    const Clock::time_point paused{Clock::duration(m_pausedSince.load())};
    return std::max({m_port->lastWriteEnd(), paused, m_lastStatusRead}) + m_statusEvery;
}

void TSThread::watchIdle(bool input)
{
    if (!watching())
        return;
    if (input) {
        QByteArray text;
        m_port->ReadPending(text);
        noteUnaskedInput(text);
        return;
    }
    readStatus();
}

bool TSThread::statusOwedAfterPause()
{
    // With a server on, a pause that lasted the watch's period without a status read (the
    // repair's stepping, a long register stepping: sequences no read may enter) ends with one,
    // so the status is current again at once rather than when the poll list reaches "Q".
    using Clock = SerialDevice::SteadyClock;
    const Clock::time_point paused{Clock::duration(m_pausedSince.load())};
    const auto now = Clock::now();
    const bool owed =
        m_statusWatch && paused > m_lastStep && now - paused >= m_statusEvery && m_lastStatusRead < paused;
    m_lastStep = now;
    return owed;
}

void TSThread::readStatus()
{
    if (!m_port || m_port->LinkLost())
        return;
    m_lastStatusRead = SerialDevice::SteadyClock::now();
    const QByteArray reply = SendCommand(*m_port, "Q");
    ++m_statusReads;
    // A reply cut off by a hang-up is not taken: the loss has its own message.
    if (!m_port->LinkLost() && m_statusHandOff)
        m_statusHandOff(reply);
}

void TSThread::noteUnaskedInput(const QByteArray &text)
{
    if (m_statusWatch)
        reportAlerts(unaskedAlerts(text));
}

void TSThread::noteUnaskedAlerts(const QByteArray &alerts)
{
    if (m_statusWatch)
        reportAlerts(alerts);
}

bool TSThread::drainAhead(std::chrono::milliseconds owed,
                          std::optional<SerialDevice::SteadyClock::time_point> quietFrom)
{
    // The reply's quiet, the pause owed after it, the next step's pause and its drain are one
    // wait, while the window shows the reply. A job, a pause or a stop ends it early, though
    // never before the quiet and the owed pause are over; the next step then drains afresh.
    // Bytes in the reply's quiet are drained with the rest, so an alert there is seen.
    const auto start = SerialDevice::SteadyClock::now();
    const int kick = m_link.beginKickWait();
    const bool polling = kick >= 0 && Polling == 1;
    bool whole = false;
    if (quietFrom)
        m_port->DrainAfterReply(m_drained, *quietFrom, owed, owed + waits::PollStep, polling ? kick : -1);
    else if (polling)
        m_port->ReadPending(m_drained, owed + waits::PollStep, 0, kick);
    if (quietFrom || polling) {
        whole = polling && !m_port->lastReadInterrupted();
        scanDrained();
    }
    m_link.endKickWait(kick >= 0 && !whole);
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(start + owed - SerialDevice::SteadyClock::now());
    if (!whole && left.count() > 0)
        linkSleep(left);
    return whole;
}

void TSThread::waitUntilShown()
{
    // Both flags are sequentially consistent: either this thread sees the reply shown before it
    // would sleep, or the window sees it waiting and wakes it.
    m_waitingForShown = true;
    m_link.waitUntil([this] { return m_shown.load(); });
    m_waitingForShown = false;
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
    waitUntilShown();
    return !linkStopping();
}

void TSThread::replyShown()
{
    m_shown = true;
    if (m_waitingForShown)
        m_link.notifyWaiters();
}

void TSThread::setPolling(int value)
{
    if (value != 1)
        m_pausedSince = SerialDevice::SteadyClock::now().time_since_epoch().count();
    Polling = value;
    if (m_link.isCurrent()) {
        linkSleep(waits::PollFlag);
        if (value == 1)
            m_link.wake();
    } else {
        delayNextStep(waits::PollFlag);
        m_link.wake(); // a pause also ends the drain that follows a reply
    }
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
