/*
 * Turns unit snapshots into one status line and passes state messages to the service manager.
 * Until ready() runs, snapshot changes and watchdog turns are dropped; ready() then takes the
 * current snapshot itself, so nothing missed before it matters. From there a changed snapshot
 * sends STATUS only if its line differs from the last one sent, and the timer sends pings while
 * progress is recent. stopping() silences both paths.
 */
#include "monitor/ServiceNotifier.h"

#include "unit/StatusWords.h"
#include "unit/UnitState.h"

#include <algorithm>
#include <cmath>

namespace kestrel {

QString serviceStatusLine(const UnitSnapshot &unit)
{
    if (unit.link == LinkPhase::Searching || unit.portName.isEmpty())
        return QStringLiteral("Поиск UPS");
    const QString model = unit.model.trimmed().isEmpty() ? QStringLiteral("UPS") : unit.model.trimmed();
    QString line = model + QStringLiteral(" на ") + unit.portName;
    if (!unit.device.isEmpty())
        line += QStringLiteral(" (") + unit.device + QLatin1Char(')');
    // A lost link keeps the model and port but leaves out the status words and charge, which would
    // date from before the loss.
    if (unit.link == LinkPhase::Lost)
        return line + QStringLiteral(": связь потеряна");
    QStringList parts;
    if (const std::optional<QByteArray> words = unitStatusWords(unit, unit.forcedShutdown);
        words && !words->isEmpty())
        parts << QString::fromLatin1(*words);
    // Rounded to a whole number: a charge of 99.6 is shown as 100%.
    if (const std::optional<double> charge = unit.chargePercent())
        parts << QStringLiteral("заряд %1%").arg(static_cast<long long>(std::nearbyint(*charge)));
    if (!parts.isEmpty())
        line += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    // One line, whatever the unit sent.
    for (QChar &c : line) {
        // A line feed separates assignments in a notify message, so one inside a model name would
        // cut STATUS short and start another assignment.
        if (c.unicode() < 0x20)
            c = QLatin1Char(' ');
    }
    return line;
}

ServiceNotifier::ServiceNotifier(UnitState &unit, Send send, Say say, std::chrono::microseconds watchdog,
                                 Progress lastProgress)
    : m_unit(unit), m_send(std::move(send)), m_say(std::move(say)), m_watchdog(watchdog),
      m_lastProgress(std::move(lastProgress))
{
    m_subscription = m_unit.subscribe([this](const UnitSnapshotPtr &snapshot) { statusChanged(*snapshot); });
    QObject::connect(&m_timer, &QTimer::timeout, [this] { watchdogTurn(Clock::now()); });
}

ServiceNotifier::~ServiceNotifier()
{
    // The subscribed callback holds this, so it must be gone before the members are.
    m_unit.unsubscribe(m_subscription);
}

std::chrono::milliseconds ServiceNotifier::progressWindow(std::chrono::microseconds watchdog)
{
    using namespace std::chrono;
    return std::min<milliseconds>(duration_cast<milliseconds>(watchdog / 3), 10s);
}

std::chrono::milliseconds ServiceNotifier::turnInterval(std::chrono::microseconds watchdog)
{
    using namespace std::chrono;
    // A limit under 4 ms divides down to 0 ms, and a zero QTimer interval fires on every pass of
    // the event loop; hence the floor of 1 ms. With a 30 s limit the turn comes every 7.5 s.
    return std::max<milliseconds>(duration_cast<milliseconds>(watchdog / 4), 1ms);
}

void ServiceNotifier::ready()
{
    if (m_ready)
        return;
    m_ready = true;
    m_readyAt = Clock::now();
    m_status = serviceStatusLine(*m_unit.snapshot());
    m_send("READY=1\nSTATUS=" + m_status.toUtf8());
    if (m_watchdog.count() > 0) {
        // The first ping goes out at once, not after a quarter of the limit; m_ready must be set
        // by now or the turn returns early.
        watchdogTurn(Clock::now());
        m_timer.start(turnInterval(m_watchdog));
    }
}

void ServiceNotifier::stopping()
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_timer.stop();
    m_send("STOPPING=1");
}

void ServiceNotifier::statusChanged(const UnitSnapshot &unit)
{
    if (!m_ready || m_stopping)
        return;
    const QString line = serviceStatusLine(unit);
    if (line == m_status)
        return;
    m_status = line;
    m_send("STATUS=" + line.toUtf8());
}

void ServiceNotifier::watchdogTurn(Clock::time_point now)
{
    if (!m_ready || m_stopping || m_watchdog.count() <= 0)
        return;
    // The start counts as progress: the link thread may not have begun its first step yet.
    const Clock::duration since = now - std::max(m_lastProgress(), m_readyAt);
    if (since <= progressWindow(m_watchdog)) {
        m_send("WATCHDOG=1");
        if (m_pingsHeld && m_say)
            m_say(QStringLiteral("Поток связи с UPS снова работает"));
        m_pingsHeld = false;
        return;
    }
    if (!m_pingsHeld && m_say) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
        m_say(QStringLiteral("Поток связи с UPS не продвигается %1 с: сторожевой таймер systemd больше не "
                             "получает сигнала и перезапустит службу")
                  .arg(seconds));
    }
    m_pingsHeld = true;
}

} // namespace kestrel
