#pragma once

#include "common/Clock.h"
#include "unit/UnitState.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace kestrel {

// The events a desktop notification is sent for, most important first.
enum class NoticeKind {
    MainsLost,
    BatteryLow,
    ForcedShutdown,
    Alarm,
    ReplaceBattery,
    LinkLost,
    MainsBack,
    LinkBack,
    CalibrationEnded,
};

// One desktop notification.
struct Notice
{
    QString summary; // the first event's headline and the unit's name
    QString body;    // one sentence for each event, one to a line
    int urgency = 1; // 2 (critical) for mains lost and battery low, 1 (normal) otherwise
    std::vector<NoticeKind> kinds;
};

// Decides which notification a change of the unit model makes: the alert counters that grew,
// the link lost or back, a calibration that ended, a forced shutdown. Everything that changed in
// one step makes one notification; an event of a kind sent less than a minute ago is left out,
// unless the event that undoes it came in between (mains back after mains lost, and the other
// way round): the desktop's last word always matches the unit. When mains was lost and came
// back within one step, the status the unit ended with decides which of the two is told.
// Not thread-safe: one thread steps it.
class NoticePlanner
{
public:
    static constexpr std::chrono::seconds kOncePer{60};

    explicit NoticePlanner(const Clock &clock) : m_clock(clock) {}

    std::optional<Notice> step(const UnitSnapshot &before, const UnitSnapshot &after);

    // "ИБП Smart-UPS 700 (COM1)": the name the notifications give the unit.
    static QString unitName(const UnitSnapshot &unit);
    // "2 мин 15 с", "1 ч 5 мин", "40 с".
    static QString durationText(qint64 seconds);

private:
    const Clock &m_clock;
    std::map<NoticeKind, QDateTime> m_lastSent;
    QDateTime m_onBatterySince; // the first "mains lost" since the last "mains back"
};

} // namespace kestrel
