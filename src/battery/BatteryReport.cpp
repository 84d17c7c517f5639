/*
 * Rebuilds the battery passport from the files in a working folder and prints it as JSON or as
 * Russian text. The inputs are gathered first, with each difficulty kept as a sentence rather than
 * ending the run; computePassport() then does the calculation, and one of the two formatters turns
 * the result into output. The sentences go to the error stream, so the output stream carries the
 * report alone. What only a running Kestrel observes comes from its saved record, and the report
 * says so when that record can't be used.
 */
#include "battery/BatteryReport.h"

#include "battery/BatteryLog.h"
#include "battery/BatterySeen.h"
#include "battery/BatteryServed.h"
#include "battery/BatteryTexts.h"
#include "battery/DayTemperatureScan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrel {
namespace {

// The same 365.25-day year as in designSeconds(), so the years and the ratio of design life agree.
constexpr double kYearSeconds = 365.25 * 86400.0;

// A missing measurement becomes null and its key stays, so a reader can tell it from a measured
// zero.
QJsonValue optionalNumber(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// An invalid date gives an empty string, not null; where null is wanted, the caller decides that
// before calling.
QString isoDate(const QDate &date)
{
    return date.isValid() ? date.toString(Qt::ISODate) : QString();
}

// These strings are values in the JSON output, so changing one changes what its readers see. The
// switch has no default, which lets the compiler warn about a new state without a name.
const char *stateName(ForecastState state)
{
    switch (state) {
    case ForecastState::NotEnoughData:
        return "not_enough_data";
    case ForecastState::Date:
        return "date";
    case ForecastState::Now:
        return "now";
    case ForecastState::NoneInSight:
        return "none_in_sight";
    }
    return "not_enough_data";
}

// Qt's ISO format leaves the offset out for a local time. Converting to a fixed offset keeps the
// clock reading and adds it: 12:00 in a zone three hours ahead prints as 12:00:00+03:00.
QString timeText(const QDateTime &t)
{
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

} // namespace

// Serves both `decided_by` and the list of criteria, so the deciding criterion can be matched to
// its entry by name.
const char *criterionName(ForecastCriterion criterion)
{
    switch (criterion) {
    case ForecastCriterion::ThermalAge:
        return "thermal_age";
    case ForecastCriterion::Health:
        return "health";
    case ForecastCriterion::Resistance:
        return "resistance";
    case ForecastCriterion::Runtime:
        return "runtime";
    case ForecastCriterion::SelfTest:
        return "self_test";
    case ForecastCriterion::ReplaceFlag:
        return "replace_flag";
    }
    return "";
}

// Never gives up on a bad file: each part that can't be read leaves a sentence in `problems`, and
// the passport is computed from the rest.
PassportFiles readPassportFiles(const QString &workDir, const QDateTime &now)
{
    PassportFiles files;
    const QDir dir(workDir);
    files.inputs.now = now;
    // Settings come first because the scan of the day files needs theta from them.
    files.inputs.settings =
        readBatterySettings(dir.filePath(QString::fromLatin1(BatterySettings::kFileName)));
    files.problems << files.inputs.settings.problems;
    BatteryLog::Contents contents =
        BatteryLog(dir.filePath(QString::fromLatin1(BatteryLog::kFileName))).read();
    files.inputs.events = std::move(contents.events);
    if (!contents.problem.isEmpty())
        files.problems << contents.problem;
    files.inputs.days = scanDayFiles(workDir, files.inputs.settings.theta);

    // The unit's replace flag and the loads: only the running Kestrel sees them.
    const QString seenName = QString::fromLatin1(BatterySeen::kFileName);
    // Each way of failing sets its own reason in `why`, and `seen` then stays empty. The size is
    // checked before readAll(), so a file above 1 MiB counts as unreadable.
    QFile seenFile(dir.filePath(seenName));
    std::optional<BatterySeen> seen;
    QString why;
    if (!seenFile.exists())
        why = QStringLiteral("нет файла %1 (его пишет работающий Kestrel)").arg(seenName);
    else if (!seenFile.open(QIODevice::ReadOnly) || seenFile.size() > 1024 * 1024)
        why = QStringLiteral("файл %1 не читается").arg(seenName);
    else if (seen = parseBatterySeen(seenFile.readAll()); !seen)
        why = QStringLiteral("файл %1 повреждён").arg(seenName);
    // An old record is still used, with a warning that gives its time. A record written later than
    // `now` has a negative age and brings no warning.
    if (seen) {
        files.seenAt = seen->writtenAt;
        files.inputs.replaceFlag = seen->replaceFlag;
        files.inputs.loads = seen->loads;
        if (seen->writtenAt.secsTo(now) > kSeenFreshMinutes * 60)
            files.problems << QStringLiteral("Флаг замены батареи и нагрузка — по записи Kestrel от %1: "
                                             "с тех пор он их не видел.")
                                  .arg(seen->writtenAt.toString(QStringLiteral("dd.MM.yyyy hh:mm")));
    } else {
        // The flag then stays false and the loads empty, so the load percentile can rest only on
        // the loads of recorded discharges. The names in `unseen` let a reader of the JSON tell
        // this false from an observed one.
        files.unseen << QStringLiteral("replace_flag") << QStringLiteral("loads");
        files.problems << QStringLiteral("Флаг замены батареи и нагрузка за неделю не видны: %1. Паспорт "
                                         "посчитан без них и может расходиться с показанным Kestrel.")
                              .arg(why);
    }
    return files;
}

// `files` may be null for a passport that wasn't computed from files; the `inputs` section is then
// left out.
QByteArray passportJson(const BatteryPassport &p, const QString &workDir, const PassportFiles *files)
{
    QJsonObject root;
    root[QStringLiteral("folder")] = workDir;
    root[QStringLiteral("computed_at")] = timeText(p.computedAt);
    // A default QJsonValue is null, here and below: the battery's date was never read, and
    // `age_from` tells where the count began instead.
    root[QStringLiteral("battery_date")] =
        p.era.batteryDate ? QJsonValue(isoDate(*p.era.batteryDate)) : QJsonValue();
    root[QStringLiteral("age_from")] = isoDate(p.ageFrom);

    QJsonObject thermal;
    thermal[QStringLiteral("seconds")] = p.thermal.seconds;
    thermal[QStringLiteral("years")] = p.thermal.seconds / kYearSeconds;
    thermal[QStringLiteral("design_life_years")] = p.settings.designLifeYears;
    // Reaches 1 when the thermal age equals the design life: 2 thermal years of a 5-year life give
    // 0.4.
    thermal[QStringLiteral("ratio_of_design_life")] = p.thermal.seconds / p.designSeconds();
    thermal[QStringLiteral("theta_celsius")] = p.settings.theta;
    thermal[QStringLiteral("measured_days")] = p.thermal.measuredDays;
    thermal[QStringLiteral("estimated_days")] = p.thermal.estimatedDays;
    root[QStringLiteral("thermal_age")] = thermal;

    QJsonObject health;
    health[QStringLiteral("ratio")] = optionalNumber(p.health.health);
    health[QStringLiteral("reference_runtime_minutes")] = optionalNumber(p.health.referenceMinutes);
    health[QStringLiteral("discharges_used")] = static_cast<int>(p.health.points.size());
    health[QStringLiteral("peukert_exponent")] = p.health.peukert.exponent;
    health[QStringLiteral("peukert_fitted")] = p.health.peukert.fitted;
    root[QStringLiteral("health")] = health;

    QJsonObject resistance;
    resistance[QStringLiteral("ratio")] = optionalNumber(p.resistance.index);
    resistance[QStringLiteral("discharges_used")] = static_cast<int>(p.resistance.points.size());
    root[QStringLiteral("resistance_index")] = resistance;

    QJsonObject runtime;
    runtime[QStringLiteral("load_p95_percent")] = optionalNumber(p.loadP95);
    runtime[QStringLiteral("minutes_at_load_p95")] = optionalNumber(p.runtimeAtP95);
    runtime[QStringLiteral("shutdown_minutes")] = p.settings.shutdownMinutes;
    root[QStringLiteral("runtime")] = runtime;

    QJsonObject forecast;
    forecast[QStringLiteral("state")] = QString::fromLatin1(stateName(p.forecast.state));
    // Only these two states have a date to show. In the others `date` and `month` are null, and
    // `state` tells why.
    const bool dated = p.forecast.state == ForecastState::Date || p.forecast.state == ForecastState::Now;
    forecast[QStringLiteral("date")] = dated ? QJsonValue(isoDate(p.forecast.date)) : QJsonValue();
    forecast[QStringLiteral("month")] =
        dated ? QJsonValue(p.forecast.date.toString(QStringLiteral("yyyy-MM"))) : QJsonValue();
    forecast[QStringLiteral("range_days")] = p.forecast.rangeDays;
    forecast[QStringLiteral("decided_by")] =
        p.forecast.decidedBy ? QJsonValue(QString::fromLatin1(criterionName(*p.forecast.decidedBy)))
                             : QJsonValue();
    forecast[QStringLiteral("status")] = QString::fromLatin1(nutBatteryStatus(p));
    QJsonArray candidates;
    // Lists every candidate with its own date, not just the deciding one, so a reader can see how
    // far apart the criteria lie.
    for (const CriterionForecast &c : p.forecast.candidates) {
        QJsonObject o;
        o[QStringLiteral("criterion")] = QString::fromLatin1(criterionName(c.criterion));
        o[QStringLiteral("date")] = isoDate(c.date);
        o[QStringLiteral("range_days")] = c.rangeDays;
        candidates.append(o);
    }
    forecast[QStringLiteral("criteria")] = candidates;
    root[QStringLiteral("forecast")] = forecast;
    root[QStringLiteral("last_self_test")] =
        p.lastSelfTest.isEmpty() ? QJsonValue() : QJsonValue(p.lastSelfTest);

    QJsonArray discharges;
    for (const BatteryEvent &e : p.discharges) {
        QJsonObject o;
        o[QStringLiteral("time")] = timeText(e.time);
        o[QStringLiteral("kind")] = QString::fromLatin1(batteryEventKindName(e.kind));
        // The list also holds discharges of earlier batteries; this flag picks out those that
        // belong to the battery in use.
        o[QStringLiteral("current_battery")] = belongsToEra(e, p.era);
        o[QStringLiteral("minutes")] = optionalNumber(e.minutes);
        o[QStringLiteral("load_percent")] = optionalNumber(e.load);
        o[QStringLiteral("charge_start_percent")] = optionalNumber(e.chargeStart);
        o[QStringLiteral("charge_end_percent")] = optionalNumber(e.chargeEnd);
        o[QStringLiteral("voltage_start")] = optionalNumber(e.voltageStart);
        o[QStringLiteral("voltage_end")] = optionalNumber(e.voltageEnd);
        o[QStringLiteral("sag_volts")] = optionalNumber(e.sag);
        o[QStringLiteral("temperature_celsius")] = optionalNumber(e.temperature);
        o[QStringLiteral("self_test")] = e.selfTest.isEmpty() ? QJsonValue() : QJsonValue(e.selfTest);
        discharges.append(o);
    }
    root[QStringLiteral("discharges")] = discharges;

    // The flag is taken from the passport, so it is the value the calculation used. A null
    // `seen_at` means that no record was read.
    if (files != nullptr) {
        QJsonObject inputs;
        inputs[QStringLiteral("seen_at")] =
            files->seenAt.isValid() ? QJsonValue(timeText(files->seenAt)) : QJsonValue();
        inputs[QStringLiteral("replace_flag")] = p.replaceFlag;
        inputs[QStringLiteral("load_readings")] = static_cast<int>(files->inputs.loads.size());
        inputs[QStringLiteral("unseen")] = QJsonArray::fromStringList(files->unseen);
        root[QStringLiteral("inputs")] = inputs;
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// `locale` shapes the numbers, such as the decimal sign, while the captions are Russian whatever
// it is. Dates keep a fixed year-first form.
QString passportText(const BatteryPassport &p, const QString &workDir, const QLocale &locale)
{
    QString text;
    const auto line = [&](const QString &caption, const QString &value) {
        text += caption + QStringLiteral(": ") + value + QLatin1Char('\n');
    };
    line(QStringLiteral("Паспорт батареи"), workDir);
    // Without a known date the line names the day from which the age is counted.
    line(QStringLiteral("Дата батареи"), p.era.batteryDate
                                             ? isoDate(*p.era.batteryDate)
                                             : QStringLiteral("неизвестна, отсчёт с ") + isoDate(p.ageFrom));
    line(QStringLiteral("Тепловой возраст"), thermalAgeText(p));
    line(QStringLiteral("Ёмкость"), healthText(p, locale));
    line(QStringLiteral("Внутреннее сопротивление"), resistanceText(p, locale));
    line(QStringLiteral("Замена батареи"), forecastText(p));
    text += QStringLiteral("Разряды: %1\n").arg(p.discharges.size());
    for (const BatteryEvent &e : p.discharges) {
        // The three-argument arg() fills all places in one pass, so a percent sign inside a value
        // isn't taken for a place marker. A discharge without a duration prints as 0 minutes here,
        // while the JSON has null.
        text += QStringLiteral("  %1  %2  %3 мин")
                    .arg(e.time.toString(QStringLiteral("yyyy-MM-dd hh:mm")), eventKindText(e.kind),
                         locale.toString(e.minutes.value_or(0), 'f', 1));
        if (e.load)
            text += QStringLiteral("  нагрузка %1 %").arg(locale.toString(*e.load, 'f', 0));
        // Needs both ends, since the text shows a change from one to the other.
        if (e.chargeStart && e.chargeEnd)
            text += QStringLiteral("  заряд %1→%2 %")
                        .arg(locale.toString(*e.chargeStart, 'f', 0), locale.toString(*e.chargeEnd, 'f', 0));
        if (!e.selfTest.isEmpty())
            text += QStringLiteral("  тест %1").arg(e.selfTest);
        text += QLatin1Char('\n');
    }
    return text;
}

// Returns 1 only when the folder doesn't exist. Unreadable or damaged files inside it are reported
// on `err`, and the result is still 0.
int runBatteryReport(const QString &workDir, bool json, const QDateTime &now, std::FILE *out, std::FILE *err)
{
    if (!QFileInfo(workDir).isDir()) {
        std::fprintf(err, "kestrel: %s: no such folder\n", qPrintable(workDir));
        return 1;
    }
    const PassportFiles files = readPassportFiles(workDir, now);
    // Written as UTF-8 like the report itself, so the Russian sentences don't depend on the
    // system's encoding.
    for (const QString &problem : files.problems)
        std::fprintf(err, "kestrel: %s\n", problem.toUtf8().constData());
    const BatteryPassport passport = computePassport(files.inputs);
    QByteArray bytes;
    if (json) {
        bytes = passportJson(passport, workDir, &files);
    } else {
        QString text = passportText(passport, workDir, QLocale(QLocale::Russian));
        // The text ends by telling what the flag and loads rest on: either they were left out, or
        // they come from the record of the given time.
        if (!files.unseen.isEmpty())
            text += QStringLiteral("Не учтены: флаг замены батареи и нагрузка за неделю (их видит только "
                                   "работающий Kestrel)\n");
        else if (files.seenAt.isValid())
            text += QStringLiteral("Флаг замены и нагрузка: по записи Kestrel от %1\n")
                        .arg(files.seenAt.toString(QStringLiteral("dd.MM.yyyy hh:mm")));
        bytes = text.toUtf8();
    }
    // Written by length from a buffer that is UTF-8 in both forms, then flushed so the report has
    // left the stream's buffer before the function returns.
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), out);
    std::fflush(out);
    return 0;
}

} // namespace kestrel
