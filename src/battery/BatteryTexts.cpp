/*
 * Puts the passport's measures, forecast and events into Russian sentences and grades the measures
 * for colouring. The text functions build on two shared helpers, one for plural forms and one for
 * spans in years and months, and the forecast notice wraps the forecast text. The levels are
 * worked out from the same passport fields as the texts, but separately, so a changed limit does
 * not show up in the wording. Nothing here keeps state or alters the passport.
 */
#include "battery/BatteryTexts.h"

#include "battery/BatteryServed.h"

#include <cmath>

namespace kestrel {
namespace {

// An average month of 30.4375 days, in seconds.
constexpr double kMonthSeconds = 365.25 / 12.0 * 86400.0;
// The forecast turns yellow this many days ahead (red within the notice's 60 days).
constexpr int kForecastWarningDays = 180;

QString percent(double ratio, const QLocale &locale)
{
    return locale.toString(std::lround(ratio * 100.0)) + QStringLiteral(" %");
}

} // namespace

// The last two digits decide first: 11 to 14 take the "many" form whatever their last digit.
// Otherwise 1 takes "one", 2 to 4 "few" and the rest "many", so 21 gives "one", 112 "many" and 103
// "few". The sign is ignored for the choice but printed with the number. The words are UTF-8.
QString russianCount(qint64 n, const char *one, const char *few, const char *many)
{
    const qint64 tens = std::llabs(n) % 100;
    const qint64 units = tens % 10;
    const char *word = many;
    if (tens < 11 || tens > 14) {
        if (units == 1)
            word = one;
        else if (units >= 2 && units <= 4)
            word = few;
    }
    return QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(word);
}

QString yearsAndMonths(double seconds)
{
    // Rounds to the nearest month, with negative spans taken as zero. 15 days are 0.49 of a month
    // and give the "less than a month" text; 16 days are 0.53 and give one month.
    const qint64 months = std::llround(std::max(0.0, seconds) / kMonthSeconds);
    if (months == 0)
        return QStringLiteral("менее месяца");
    const qint64 years = months / 12;
    const qint64 rest = months % 12;
    QStringList parts;
    // Zero parts are left out, so 24 months read as two years without months. At least one part
    // remains, because zero months returned above.
    if (years > 0)
        parts << russianCount(years, "год", "года", "лет");
    if (rest > 0)
        parts << russianCount(rest, "месяц", "месяца", "месяцев");
    return parts.join(QLatin1Char(' '));
}

QString clockStepText(std::chrono::milliseconds step, const QDateTime &now)
{
    // Integer division cuts towards zero, so half a second is first added in the direction of the
    // step: 1499 ms gives 1 s, and -1500 ms gives 2 s. The sign is dropped here and told by the
    // word for forward or back.
    const qint64 seconds = std::llabs((step.count() + (step.count() < 0 ? -500 : 500)) / 1000);
    QString amount;
    // From an hour up the seconds are dropped: 3725 s reads as 1 h 2 min.
    if (seconds >= 3600)
        amount = QStringLiteral("%1 ч %2 мин").arg(seconds / 3600).arg(seconds % 3600 / 60);
    else if (seconds >= 60)
        amount = QStringLiteral("%1 мин %2 с").arg(seconds / 60).arg(seconds % 60);
    else
        amount = QStringLiteral("%1 с").arg(seconds);
    return QStringLiteral("Часы компьютера переведены %1 на %2 (теперь %3). Время работы от батареи "
                          "считается по непрерывному счёту времени, перевод часов его не меняет.")
        .arg(step.count() > 0 ? QStringLiteral("вперёд") : QStringLiteral("назад"), amount,
             now.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
}

QString monthText(const QDate &date)
{
    static const char *const names[] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                        "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};
    // An invalid date has month 0, which would index before the start of the table.
    if (!date.isValid())
        return {};
    return QString::fromUtf8(names[date.month() - 1]) + QLatin1Char(' ') + QString::number(date.year());
}

QString criterionText(ForecastCriterion criterion)
{
    switch (criterion) {
    case ForecastCriterion::ThermalAge:
        return QStringLiteral("тепловой возраст");
    case ForecastCriterion::Health:
        return QStringLiteral("ёмкость");
    case ForecastCriterion::Resistance:
        return QStringLiteral("внутреннее сопротивление");
    case ForecastCriterion::Runtime:
        return QStringLiteral("время работы при обычной нагрузке");
    case ForecastCriterion::SelfTest:
        return QStringLiteral("самотестирование не пройдено");
    case ForecastCriterion::ReplaceFlag:
        return QStringLiteral("ИБП требует замены батареи");
    }
    return {};
}

QString eventKindText(BatteryEventKind kind)
{
    switch (kind) {
    case BatteryEventKind::Outage:
        return QStringLiteral("сбой сети");
    case BatteryEventKind::SimulatedFailure:
        return QStringLiteral("имитация сбоя");
    case BatteryEventKind::SelfTest:
        return QStringLiteral("самотестирование");
    case BatteryEventKind::Calibration:
        return QStringLiteral("калибровка");
    case BatteryEventKind::SelfTestResult:
        return QStringLiteral("результат теста");
    case BatteryEventKind::BatteryDate:
        return QStringLiteral("дата батареи");
    case BatteryEventKind::ForecastNotice:
        return QStringLiteral("предупреждение о замене");
    }
    return {};
}

QString thermalAgeText(const BatteryPassport &p)
{
    const double life = p.settings.designLifeYears;
    // After "из" the noun stands in the genitive, so the forms differ from those in
    // yearsAndMonths: "из 1 года", but "из 2 лет" and "из 5 лет". A fractional life takes "года"
    // and a decimal comma, as in "4,5 года". The small tolerance keeps a whole number with a
    // rounding error out of the fractional branch.
    const QString lifeText =
        std::abs(life - std::round(life)) < 1e-9
            ? russianCount(std::lround(life), "года", "лет", "лет")
            : QString::number(life).replace(QLatin1Char('.'), QLatin1Char(',')) + QStringLiteral(" года");
    QString text = yearsAndMonths(p.thermal.seconds) + QStringLiteral(" из ") + lifeText;
    // The share is not capped, so a battery past its design life shows more than 100 %.
    text += QStringLiteral(" (%1 %)").arg(std::lround(p.thermal.seconds / p.designSeconds() * 100.0));
    if (p.thermal.estimatedDays > 0)
        text += QStringLiteral("; ") + russianCount(p.thermal.estimatedDays, "день", "дня", "дней") +
                QStringLiteral(" без записей — по средней температуре месяца");
    return text;
}

QString healthText(const BatteryPassport &p, const QLocale &locale)
{
    if (!p.health.health)
        return QStringLiteral("нет данных: нужен разряд не короче 2 минут");
    // The number in brackets counts the discharges that gave a health point, not all that were
    // recorded.
    QString text = percent(*p.health.health, locale) + QStringLiteral(" (") +
                   russianCount(static_cast<qint64>(p.health.points.size()), "разряд", "разряда", "разрядов");
    text += QStringLiteral(", показатель Пекерта ") + locale.toString(p.health.peukert.exponent, 'f', 2);
    text += p.health.peukert.fitted ? QStringLiteral(" по разрядам") : QStringLiteral(" по умолчанию");
    return text + QLatin1Char(')');
}

QString resistanceText(const BatteryPassport &p, const QLocale &locale)
{
    if (!p.resistance.index)
        return QStringLiteral("нет данных: нужен разряд с просадкой напряжения");
    // An index of 1.2 gives +20 % and 0.95 gives -5 %. The plus is added by hand because the
    // locale prints a sign for negative numbers only; no change prints as a plain 0.
    const long change = std::lround((*p.resistance.index - 1.0) * 100.0);
    return (change > 0 ? QStringLiteral("+") : QString()) + locale.toString(static_cast<qlonglong>(change)) +
           QStringLiteral(" % к первому разряду");
}

QString forecastText(const BatteryPassport &p)
{
    const Forecast &f = p.forecast;
    switch (f.state) {
    case ForecastState::NotEnoughData:
        return QStringLiteral("недостаточно данных (нужно 3 разряда или 30 дней температур)");
    case ForecastState::NoneInSight:
        return QStringLiteral("не видна: ни один показатель не приближается к пределу");
    case ForecastState::Now:
        return QStringLiteral("сейчас — ") + (f.decidedBy ? criterionText(*f.decidedBy) : QString());
    case ForecastState::Date:
        // Leaves the switch: the text for a dated forecast is built below.
        break;
    }
    QString text = monthText(f.date);
    if (f.rangeDays > 0) {
        // Whole months are used once the range rounds to at least one: 45 days give 1 month, while
        // 15 days round to 0 and are shown as days.
        const qint64 months = std::llround(f.rangeDays / 30.4375);
        text += QStringLiteral(" (± ") +
                (months >= 1 ? russianCount(months, "месяц", "месяца", "месяцев")
                             : russianCount(f.rangeDays, "день", "дня", "дней")) +
                QLatin1Char(')');
    }
    if (f.decidedBy)
        text += QStringLiteral(", решает: ") + criterionText(*f.decidedBy);
    return text;
}

// Expects a forecast that is due or has a date. In the other states forecastText returns an
// explanation, which would not fit this sentence, so the caller has to check first, for example
// with forecastWithin.
QString forecastNoticeText(const BatteryPassport &p)
{
    if (p.forecast.state == ForecastState::Now)
        return QStringLiteral("Батарею ИБП пора заменить: ") + forecastText(p) + QLatin1Char('.');
    return QStringLiteral("Батарею ИБП скоро нужно заменить: прогноз — ") + forecastText(p) +
           QStringLiteral(". Закажите новую.");
}

BatteryLevel thermalAgeLevel(const BatteryPassport &p)
{
    // With a design life of 5 years, yellow starts at 4 years of thermal age and red at 5.
    const double used = p.thermal.seconds / p.designSeconds();
    return used >= 1.0 ? BatteryLevel::Bad : used >= 0.8 ? BatteryLevel::Warning : BatteryLevel::Good;
}

BatteryLevel healthLevel(const BatteryPassport &p)
{
    if (!p.health.health)
        return BatteryLevel::Unknown;
    const double h = *p.health.health;
    // The limits belong to the better side: exactly 0.8 is still yellow and exactly 0.9 is green.
    return h < 0.8 ? BatteryLevel::Bad : h < 0.9 ? BatteryLevel::Warning : BatteryLevel::Good;
}

BatteryLevel resistanceLevel(const BatteryPassport &p)
{
    if (!p.resistance.index)
        return BatteryLevel::Unknown;
    const double r = *p.resistance.index;
    // Here the limits belong to the worse side: exactly 1.1 is yellow and exactly 1.2 is red.
    return r >= 1.2 ? BatteryLevel::Bad : r >= 1.1 ? BatteryLevel::Warning : BatteryLevel::Good;
}

BatteryLevel forecastLevel(const BatteryPassport &p)
{
    const QDate today = p.computedAt.date();
    switch (p.forecast.state) {
    case ForecastState::NotEnoughData:
        return BatteryLevel::Unknown;
    case ForecastState::NoneInSight:
        return BatteryLevel::Good;
    case ForecastState::Now:
        return BatteryLevel::Bad;
    case ForecastState::Date:
        break;
    }
    // The shorter limit must be tested first, since a date within 60 days is also within 180. Day
    // 60 is red, day 61 yellow, day 180 yellow and day 181 green; a date in the past is red.
    if (forecastWithin(p.forecast, today, kForecastNoticeDays))
        return BatteryLevel::Bad;
    return forecastWithin(p.forecast, today, kForecastWarningDays) ? BatteryLevel::Warning
                                                                   : BatteryLevel::Good;
}

} // namespace kestrel
