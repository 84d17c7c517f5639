#pragma once

#include "unit/UnitState.h"

#include <QByteArray>
#include <QString>

namespace kestrel {

// The media type of the page: the Prometheus text exposition format, version 0.0.4.
inline constexpr const char *kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The unit as Prometheus metrics, with HELP and TYPE lines. A quantity that has not been read
// is absent (not zero); while the link is not up, every reading of the unit is absent and only
// the link, the counters and the time of the last reading remain.
//
// At `now` (the clock the model's times come from) the link is up only while a unit answered
// within the last 15 s, a reading or the status flags older than that are left out, and
// kestrel_reading_age_seconds tells the status's age. Without `now` no age is judged.
QByteArray renderMetricsPage(const UnitSnapshot &unit, const QString &version);
QByteArray renderMetricsPage(const UnitSnapshot &unit, const QString &version, const QDateTime &now);

// The "kind" label of an alert character in kestrel_alerts_total ("mains_lost" for '!'); empty
// for a character that is not an alert.
const char *alertKindName(char alert);

} // namespace kestrel
