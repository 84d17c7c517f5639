/*
 * Works out since when the present battery has served and picks the discharges of that time.
 * currentEra takes the events in the order given, so they must come oldest first; its start is
 * then the limit belongsToEra applies for eraDischarges.
 */
#include "battery/BatteryEra.h"

#include <QRegularExpression>
#include <algorithm>

namespace kestrel {

BatteryEra currentEra(const std::vector<BatteryEvent> &events)
{
    BatteryEra era;
    std::optional<QDate> previous;
    QDateTime changedAt;
    for (const BatteryEvent &e : events) {
        if (e.kind != BatteryEventKind::BatteryDate)
            continue;
        // The first date seen is no change, since nothing is known before it.
        if (previous && *previous != e.batteryDate)
            changedAt = e.time;
        previous = e.batteryDate;
    }
    era.batteryDate = previous;
    if (previous) {
        era.start = previous->startOfDay();
        // Dated 1 May but changed on 3 May at 10:00, the era starts at the later moment.
        if (changedAt.isValid() && changedAt > era.start)
            era.start = changedAt;
    }
    return era;
}

bool belongsToEra(const BatteryEvent &event, const BatteryEra &era)
{
    return !era.start.isValid() || event.time >= era.start;
}

std::vector<BatteryEvent> eraDischarges(const std::vector<BatteryEvent> &events, const BatteryEra &era)
{
    std::vector<BatteryEvent> out;
    for (const BatteryEvent &e : events) {
        if (isDischarge(e.kind) && belongsToEra(e, era))
            out.push_back(e);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const BatteryEvent &a, const BatteryEvent &b) { return a.time < b.time; });
    return out;
}

std::optional<QDate> parseUnitBatteryDate(const QString &reply)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(\\d{1,2})[/.-](\\d{1,2})[/.-](\\d{2}|\\d{4})\\s*$"));
    const QRegularExpressionMatch m = pattern.match(reply);
    if (!m.hasMatch())
        return std::nullopt;
    int first = m.captured(1).toInt();
    int second = m.captured(2).toInt();
    int year = m.captured(3).toInt();
    // 69 becomes 2069, 70 becomes 1970.
    if (m.captured(3).size() == 2)
        year += year >= 70 ? 1900 : 2000;
    int month = first;
    int day = second;
    // The month comes first unless it cannot: 05/04/21 is 4 May, 25/04/21 is 25 April.
    if (first > 12 && second <= 12)
        std::swap(month, day);
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

} // namespace kestrel
