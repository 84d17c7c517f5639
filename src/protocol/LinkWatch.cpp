#include "protocol/LinkWatch.h"

#include "common/Clock.h"
#include "common/LinkProgress.h"
#include "common/Waits.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "protocol/CommandExchange.h"
#include "protocol/ModelDetect.h"
#include "protocol/PollLoop.h"
#include "records/MessageLog.h"

namespace kestrel {

LinkWatch::LinkWatch(LinkThread &link, TSThread &poller, SearchView &view, const Clock &clock, QLocale locale,
                     Post post)
    : m_link(link), m_poller(poller), m_view(view), m_clock(clock), m_locale(std::move(locale)),
      m_post(std::move(post))
{
    // The same 3 s as the search's retries; a timer of the link thread, so a retry never
    // meets an exchange.
    m_timerId = m_link.addTimer(
        waits::SearchRetry, [this] { retry(); }, false);
}

LinkWatch::~LinkWatch()
{
    m_link.removeTimer(m_timerId);
}

QString LinkWatch::lossText(const QString &device)
{
    return QStringLiteral(" связь с UPS потеряна (%1)").arg(device);
}

QString LinkWatch::returnText()
{
    return QStringLiteral(" связь с UPS восстановлена");
}

void LinkWatch::watch(TComportDriverThread &port, int generation)
{
    m_port = &port;
    m_generation = generation;
    m_lost = false;
    port.OnLinkLost = [this](TComportDriverThread *) { onLost(); };
    // A loss that happened during the first pass is noticed now.
    if (port.LinkLost())
        onLost();
}

void LinkWatch::forget()
{
    if (m_port)
        m_port->OnLinkLost = nullptr;
    m_port = nullptr;
    m_lost = false;
    m_link.setTimerEnabled(m_timerId, false);
}

void LinkWatch::onLost()
{
    if (m_lost || !m_port)
        return; // one message per loss, however often the device is tried
    m_lost = true;
    post(lossText(m_port->devicePath()));
    m_link.setTimerEnabled(m_timerId, true);
}

void LinkWatch::retry()
{
    linkProgress::note();
    if (!m_port || !m_lost) {
        m_link.setTimerEnabled(m_timerId, false);
        return;
    }
    // Still gone: no open pause, nothing logged; the next try comes in 3 s.
    if (!m_port->Reopen() || linkStopping())
        return;
    // The device is back; the unit may not be (an adapter without its cable).
    if (SendCommand(*m_port, "Y") != "SM" || linkStopping())
        return;
    DetectModel(*m_port, m_poller, m_view, m_generation, ModelWarning::Skip);
    if (m_port->LinkLost() || linkStopping())
        return;
    // For the servers the status comes first: until it has been read again they say the data is
    // stale, and the poll list would reach "Q" only after 23 other commands.
    if (m_poller.statusWatch()) {
        m_poller.readStatus();
        if (m_port->LinkLost() || linkStopping())
            return;
    }
    m_lost = false;
    m_link.setTimerEnabled(m_timerId, false);
    post(returnText());
    // The cycle starts over at its first command; Polling keeps whatever the user set.
    m_poller.Index = 0;
    m_link.wake();
}

void LinkWatch::post(const QString &text)
{
    if (m_post)
        m_post(messageLine(m_clock.now(), text, m_locale));
}

} // namespace kestrel
