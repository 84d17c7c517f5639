#pragma once

#include "battery/BatteryPassport.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstdio>

namespace kestrel {

// What the working folder's files hold for the passport: battery.ini, battery.csv, the
// temperature column of every day file, and what the running Kestrel saw of the unit beside them
// (battery-seen.json: the replace flag, the week's loads). Read-only; `problems` says what could
// not be read, `unseen` which inputs of the served passport the files did not give.
struct PassportFiles
{
    PassportInputs inputs;
    QStringList problems;
    QDateTime seenAt;   // when battery-seen.json was written; invalid when it was not read
    QStringList unseen; // "replace_flag", "loads"
};
// battery-seen.json older than this is still used, and the report says how old it is.
inline constexpr int kSeenFreshMinutes = 20;
PassportFiles readPassportFiles(const QString &workDir, const QDateTime &now);

// The passport as JSON (UTF-8, keys in English, numbers in SI units or %), for scripts and
// monitoring checks. With `files`, an "inputs" object says what it rests on.
QByteArray passportJson(const BatteryPassport &passport, const QString &workDir,
                        const PassportFiles *files = nullptr);
// The passport as text for a person (Russian, UTF-8).
QString passportText(const BatteryPassport &passport, const QString &workDir, const QLocale &locale);

// The criterion's name in the JSON report ("thermal_age", "health", ...).
const char *criterionName(ForecastCriterion criterion);

// `kestrel --battery-report [--json]`: prints the passport of `workDir`'s files to `out` and
// returns the exit status (0; 1 when the folder cannot be read). Problems go to `err`.
int runBatteryReport(const QString &workDir, bool json, const QDateTime &now, std::FILE *out, std::FILE *err);

} // namespace kestrel
