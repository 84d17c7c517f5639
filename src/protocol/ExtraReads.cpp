#include "protocol/ExtraReads.h"

#include "common/Waits.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "protocol/CommandExchange.h"
#include "protocol/PollLoop.h"

namespace kestrel {
namespace {

// While polling is paused the round looks again this often; a pause for an edit or the
// terminal page lasts seconds to hours, and the values are not urgent.
constexpr std::chrono::milliseconds kRetryPeriod{1000};

} // namespace

ExtraReads::ExtraReads(LinkThread &link, TSThread &poller, QByteArray queries, Feed feed)
    : m_link(link), m_poller(poller), m_queries(std::move(queries)), m_feed(std::move(feed))
{
    m_retryTimer = m_link.addTimer(
        kRetryPeriod, [this] { runRound(); }, false);
}

ExtraReads::~ExtraReads()
{
    m_link.removeTimer(m_retryTimer);
}

void ExtraReads::request(QByteArrayView queries)
{
    {
        std::lock_guard lock(m_mutex);
        for (const char query : queries.isEmpty() ? QByteArrayView(m_queries) : queries) {
            if (!m_waiting.contains(query))
                m_waiting.append(query);
        }
    }
    if (!m_posted.exchange(true) && !m_link.post([this] { runRound(); }))
        m_posted = false;
}

QByteArray ExtraReads::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

bool ExtraReads::maySend() const
{
    const TComportDriverThread *port = m_poller.port();
    return m_poller.Polling == 1 && port != nullptr && !port->LinkLost() && !linkStopping();
}

void ExtraReads::runRound()
{
    m_posted = false;
    for (;;) {
        char query = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_waiting.isEmpty())
                break;
            query = m_waiting.front();
        }
        // Like a poll step: its pause first. A pause of polling that comes meanwhile stops the
        // round before it sends.
        if (!maySend() || !linkSleep(waits::PollStep) || !maySend()) {
            m_link.setTimerEnabled(m_retryTimer, !linkStopping());
            return;
        }
        const QByteArray reply = SendCommand(*m_poller.port(), QByteArray(1, query));
        {
            std::lock_guard lock(m_mutex);
            m_waiting.remove(m_waiting.indexOf(query), 1);
        }
        if (m_feed)
            m_feed(query, reply);
    }
    m_link.setTimerEnabled(m_retryTimer, false);
}

} // namespace kestrel
