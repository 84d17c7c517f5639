#include "server/NutServerWorker.h"

#include <algorithm>

// The NUT server's worker: password checks wait their turn in the server-wide pace, a refused
// one is answered late, and the failures are told.

namespace kestrel {

// The waiting password checks go on in the order they came, each as soon as the pace
// allows its address; one address's queue holds back no other address.
void NutServer::Worker::nextTurns()
{
    // Each check may change the pace (or the queue) for those behind it: one at a time,
    // scanning again from the first after each.
    for (bool progressed = true; progressed;) {
        progressed = false;
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            Client *c = find(*it);
            if (c != nullptr && m_throttle.waitFor(c->address, now()) > 0)
                continue;
            m_waiting.erase(it);
            if (c != nullptr) {
                c->on(NutClientEvent::WaitOver);
                resume(*c);
            }
            progressed = true;
            break;
        }
    }
    scheduleTurns();
}

void NutServer::Worker::scheduleTurns()
{
    if (m_waiting.empty() || m_turn->isActive())
        return;
    qint64 wait = 1'000;
    for (const quint64 id : m_waiting) {
        const Client *c = find(id);
        wait = std::min(wait, c == nullptr ? 0 : m_throttle.waitFor(c->address, now()));
    }
    m_turn->start(static_cast<int>(std::max<qint64>(wait, 1)));
}

void NutServer::Worker::scheduleFailureCounts()
{
    if (m_failureTimer != nullptr || !m_failures.pending())
        return;
    m_failureTimer = new QTimer(this);
    m_failureTimer->setInterval(5'000);
    QObject::connect(m_failureTimer, &QTimer::timeout, this, [this] {
        for (const QString &line : m_failures.due(now()))
            m_owner.m_message(line);
        if (!m_failures.pending()) {
            m_failureTimer->deleteLater();
            m_failureTimer = nullptr;
        }
    });
    m_failureTimer->start();
}

// A password check waits its turn while the server-wide pace says so; true when it waits.
bool NutServer::Worker::waitForTurn(Client &c, const QByteArray &line)
{
    if (!isPasswordCheck(line, c.session) || m_throttle.waitFor(c.address, now()) <= 0)
        return false;
    c.input.prepend(line + '\n');
    c.on(NutClientEvent::Wait);
    c.readable->setEnabled(false);
    m_waiting.push_back(c.id);
    scheduleTurns();
    return true;
}

// A wrong name or password: it slows the next checks down and is told, at most once a minute
// for one address.
void NutServer::Worker::countFailure(Client &c, const NutReply &reply)
{
    m_throttle.failed(c.address, now());
    if (const std::optional<QString> said =
            m_failures.failed(c.address, c.session.username.value_or(QByteArray()), now()))
        m_owner.m_message(reply.refused.isEmpty() ? *said : *said + QStringLiteral(": ") + reply.refused);
    scheduleFailureCounts();
}

// The refusal comes later; this client's further lines wait, the others do not. A precise
// timer: a coarse one (Qt's default from 2 s on) may end 5 % early.
void NutServer::Worker::holdRefusal(Client &c, const QByteArray &text)
{
    c.on(NutClientEvent::Wait);
    c.readable->setEnabled(false);
    QTimer::singleShot(std::chrono::milliseconds(m_owner.m_limits.deniedDelayMs), Qt::PreciseTimer, this,
                       [this, id = c.id, text] {
                           if (Client *held = find(id))
                               waitOver(*held, text);
                       });
}

} // namespace kestrel
