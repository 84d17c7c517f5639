/*
 * Compares two unit snapshots and words what changed between them as one notification. step()
 * first collects events into a map keyed by kind, then drops recent repeats, and builds the
 * summary from the first event left and the body from all that are left. Two things are remembered
 * between calls: when the battery run began and when each kind was last told. Steps therefore have
 * to come in time order, each starting from the snapshot the previous one ended with.
 */
#include "notify/NoticePlanner.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace kestrel {
namespace {

// An alert that has no entry counts as zero, so its first appearance is already growth.
std::uint64_t alertCount(const UnitSnapshot &unit, char alert)
{
    const auto it = unit.alerts.find(alert);
    return it == unit.alerts.end() ? 0 : it->second;
}

// Growth by one or by several within a step is the same single event; a counter that fell or was
// reset gives none.
bool alertGrew(const UnitSnapshot &before, const UnitSnapshot &after, char alert)
{
    return alertCount(after, alert) > alertCount(before, alert);
}

QString headline(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::MainsLost:
        return QStringLiteral("Сбой сети");
    case NoticeKind::BatteryLow:
        return QStringLiteral("Батарея разряжена");
    case NoticeKind::ForcedShutdown:
        return QStringLiteral("Принудительное выключение");
    case NoticeKind::Alarm:
        return QStringLiteral("Аварийное состояние");
    case NoticeKind::ReplaceBattery:
        return QStringLiteral("Замените батарею");
    case NoticeKind::LinkLost:
        return QStringLiteral("Связь с ИБП потеряна");
    case NoticeKind::MainsBack:
        return QStringLiteral("Сеть восстановлена");
    case NoticeKind::LinkBack:
        return QStringLiteral("Связь с ИБП восстановлена");
    case NoticeKind::CalibrationEnded:
        return QStringLiteral("Калибровка окончена");
    }
    return QString();
}

// Rounds to the nearest whole number, halves away from zero: 12.5 gives "13". Charge percentages
// go through it as well.
QString minutes(double value)
{
    return QString::number(std::lround(value));
}

// The event that undoes `kind`: after it, `kind` is news again, however recent its last notice.
std::optional<NoticeKind> opposite(NoticeKind kind)
{
    // The pairs must stay symmetric, since telling either side clears the other's last time. Kinds
    // without a pair are held back by time alone.
    switch (kind) {
    case NoticeKind::MainsLost:
        return NoticeKind::MainsBack;
    case NoticeKind::MainsBack:
        return NoticeKind::MainsLost;
    case NoticeKind::LinkLost:
        return NoticeKind::LinkBack;
    case NoticeKind::LinkBack:
        return NoticeKind::LinkLost;
    default:
        return std::nullopt;
    }
}

} // namespace

QString NoticePlanner::unitName(const UnitSnapshot &unit)
{
    // A blank model leaves the bare word, so a unit known only by its port becomes "ИБП (COM1)".
    QString name = unit.model.trimmed().isEmpty() ? QStringLiteral("ИБП")
                                                  : QStringLiteral("ИБП ") + unit.model.trimmed();
    if (!unit.portName.isEmpty())
        name += QStringLiteral(" (%1)").arg(unit.portName);
    return name;
}

// At most two units are shown, and a zero second one is left out: 120 gives "2 мин", 135 gives "2
// мин 15 с". From an hour up the seconds are cut, not rounded, so 3659 gives "1 ч".
QString NoticePlanner::durationText(qint64 seconds)
{
    // The difference is negative if the clock was set back during the battery run; it is shown as
    // "0 с".
    seconds = std::max<qint64>(seconds, 0);
    if (seconds < 60)
        return QStringLiteral("%1 с").arg(seconds);
    if (seconds < 3600) {
        const qint64 s = seconds % 60;
        return s == 0 ? QStringLiteral("%1 мин").arg(seconds / 60)
                      : QStringLiteral("%1 мин %2 с").arg(seconds / 60).arg(s);
    }
    const qint64 m = (seconds % 3600) / 60;
    return m == 0 ? QStringLiteral("%1 ч").arg(seconds / 3600)
                  : QStringLiteral("%1 ч %2 мин").arg(seconds / 3600).arg(m);
}

std::optional<Notice> NoticePlanner::step(const UnitSnapshot &before, const UnitSnapshot &after)
{
    // Read once, so that all events of the step share one time.
    const QDateTime now = m_clock.now();
    std::map<NoticeKind, QString> events; // ordered by importance

    // Mains lost and back in the same step: the status the unit ended with is the last word.
    bool lost = alertGrew(before, after, '!');
    bool back = alertGrew(before, after, '$');
    // Without status bits there is nothing to decide by, and both events stay; the map then puts
    // the loss first and the return second.
    if (lost && back && after.statusBits()) {
        const bool onBattery = after.flag(StatusFlag::OnBattery);
        if (onBattery) {
            back = false;
        } else {
            // The loss is not told, but its start is still needed for the sentence about the
            // return. If no earlier start is known, the run is reported as "0 с".
            if (!m_onBatterySince.isValid())
                m_onBatterySince = now;
            lost = false;
        }
    }
    if (lost) {
        // A further loss alert during the same battery run must not restart its duration.
        if (!m_onBatterySince.isValid())
            m_onBatterySince = now;
        QString text = QStringLiteral("Сбой сети: ИБП работает от батареи.");
        if (const auto runtime = after.runtimeMinutes())
            text += QStringLiteral(" Её хватит примерно на %1 мин.").arg(minutes(*runtime));
        events[NoticeKind::MainsLost] = text;
    }
    if (back) {
        // The start is unknown when the loss was never seen here, for example when the first
        // snapshot was already on battery; the duration is then left out.
        events[NoticeKind::MainsBack] = m_onBatterySince.isValid()
                                            ? QStringLiteral("Сеть восстановлена: ИБП работал от батареи %1.")
                                                  .arg(durationText(m_onBatterySince.secsTo(now)))
                                            : QStringLiteral("Сеть восстановлена.");
        // Cleared so that the next loss starts a new measurement.
        m_onBatterySince = QDateTime();
    }
    // Only known figures are named. Charge 15 and runtime 4 give "заряд 15 %, осталось около 4
    // мин"; with neither, the sentence ends after the headline words.
    if (alertGrew(before, after, '%')) {
        QStringList known;
        if (const auto charge = after.chargePercent())
            known << QStringLiteral("заряд %1 %").arg(minutes(*charge));
        if (const auto runtime = after.runtimeMinutes())
            known << QStringLiteral("осталось около %1 мин").arg(minutes(*runtime));
        events[NoticeKind::BatteryLow] =
            (known.isEmpty()
                 ? QStringLiteral("Батарея разряжена.")
                 : QStringLiteral("Батарея разряжена: %1.").arg(known.join(QStringLiteral(", ")))) +
            QStringLiteral(" Сохраните работу.");
    }
    if (alertGrew(before, after, '#'))
        events[NoticeKind::ReplaceBattery] = QStringLiteral("ИБП сообщает, что батарею пора заменить.");
    if (alertGrew(before, after, '?'))
        events[NoticeKind::Alarm] = QStringLiteral("ИБП сообщает об аварийном состоянии.");

    // The newer snapshot may no longer carry the port name, so the older one fills in.
    const QString port = after.portName.isEmpty() ? before.portName : after.portName;
    const QString onPort = port.isEmpty() ? QString() : QStringLiteral(" на %1").arg(port);
    // Link events come from the change of phase, so a link that simply stays lost is not told
    // again.
    if (before.link == LinkPhase::Connected && after.link == LinkPhase::Lost)
        events[NoticeKind::LinkLost] =
            QStringLiteral("ИБП%1 не отвечает; Kestrel подключится снова, когда он появится.").arg(onPort);
    if (before.link == LinkPhase::Lost && after.link == LinkPhase::Connected)
        events[NoticeKind::LinkBack] = QStringLiteral("ИБП%1 снова отвечает.").arg(onPort);
    // Only a change from exactly 1 to exactly 0 is an end; other values on either side give no
    // event. The finished counter then separates success from cancellation.
    if (before.calibrating == 1 && after.calibrating == 0)
        events[NoticeKind::CalibrationEnded] = after.calibrationsFinished > before.calibrationsFinished
                                                   ? QStringLiteral("Калибровка батареи успешно закончена.")
                                                   : QStringLiteral("Калибровка батареи отменена.");
    if (!before.forcedShutdown && after.forcedShutdown)
        events[NoticeKind::ForcedShutdown] = QStringLiteral(
            "Сетевой клиент потребовал выключения (FSD): компьютеры, питаемые от ИБП, выключаются.");

    Notice notice;
    QStringList lines;
    for (const auto &[kind, text] : events) {
        // Only a repeat of the same kind within the minute is left out: what undoes it (mains
        // back after mains lost, and the other way round) is always told.
        const auto last = m_lastSent.find(kind);
        // A negative age means the clock went back; the event is then told rather than held until
        // the clock catches up. At 59999 ms a repeat is left out, at 60000 ms it is told.
        if (last != m_lastSent.end()) {
            const qint64 ago = last->second.msecsTo(now);
            if (ago >= 0 && ago < std::chrono::milliseconds(kOncePer).count())
                continue;
        }
        // Stamped only when told, so repeats that were left out do not extend the wait: told at 0
        // s, left out at 40 s, told again at 65 s.
        m_lastSent[kind] = now;
        // Lost at 0 s, back at 10 s and lost at 20 s are all told, because each one erases the
        // time of its opposite.
        if (const std::optional<NoticeKind> undone = opposite(kind))
            m_lastSent.erase(*undone);
        notice.kinds.push_back(kind);
        lines << text;
        // One such event makes the whole notification critical, whatever else it carries.
        if (kind == NoticeKind::MainsLost || kind == NoticeKind::BatteryLow)
            notice.urgency = 2;
    }
    if (notice.kinds.empty())
        return std::nullopt;
    // If the newer snapshot has neither model nor port, the older one still names the unit.
    const UnitSnapshot &named = after.model.isEmpty() && after.portName.isEmpty() ? before : after;
    notice.summary = headline(notice.kinds.front()) + QStringLiteral(" — ") + unitName(named);
    notice.body = lines.join(QLatin1Char('\n'));
    return notice;
}

} // namespace kestrel
