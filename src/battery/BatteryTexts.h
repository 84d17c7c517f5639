#pragma once

#include "battery/BatteryPassport.h"

#include <QLocale>
#include <QString>
#include <chrono>

namespace kestrel {

// The passport in words, as the window's page and the report show it (Russian).

// "1 год", "2 года", "5 лет": the Russian plural of `n`.
QString russianCount(qint64 n, const char *one, const char *few, const char *many);
// A span of time in years and months: "1 год 3 месяца", "7 месяцев", "менее месяца".
QString yearsAndMonths(double seconds);
// "март 2027".
QString monthText(const QDate &date);
QString criterionText(ForecastCriterion criterion);
QString eventKindText(BatteryEventKind kind);

QString thermalAgeText(const BatteryPassport &p);
QString healthText(const BatteryPassport &p, const QLocale &locale);
QString resistanceText(const BatteryPassport &p, const QLocale &locale);
QString forecastText(const BatteryPassport &p);
// The one sentence of the message and the notification when the forecast comes within 60 days.
QString forecastNoticeText(const BatteryPassport &p);

// The message when the wall clock stepped against the monotonic time (forward when positive): the
// battery's durations do not follow it.
QString clockStepText(std::chrono::milliseconds step, const QDateTime &now);

// How a measure stands, for its colour (the status page's green, yellow and red).
enum class BatteryLevel { Unknown, Good, Warning, Bad };
BatteryLevel thermalAgeLevel(const BatteryPassport &p);
BatteryLevel healthLevel(const BatteryPassport &p);
BatteryLevel resistanceLevel(const BatteryPassport &p);
BatteryLevel forecastLevel(const BatteryPassport &p);

} // namespace kestrel
