// How well the battery passport forecasts: 20 simulated batteries, each aged by the simulated
// unit's own physics (src/sim/BatteryAgeing: Arrhenius fade with a day-to-day scatter and a fade
// that quickens with wear) in a room with seasons and random outages, watched the way Kestrel
// watches a unit: day files of the temperature every 15 s (some days missed, the nights mostly
// missed), and every outage seen through the discharge detector polling the unit's replies. The
// forecast made from the first 12 months is compared with the day the simulated capacity falls to
// 80 %. Not a test: a measurement, printed as a table.
//
//   bench_battery_accuracy [--seeds N] [--csv]
#include "battery/BatteryPassport.h"
#include "battery/BatteryReport.h"
#include "battery/DischargeDetector.h"
#include "sim/BatteryAgeing.h"

#include <QDate>
#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace kestrel;

namespace {

// A negative value means not given: simulate() overrides the physics only from 0 upward, so an
// explicit 0 counts. main() sets both before the first simulate().
double g_knee = -1;     // --knee: the physics' own value unless given
double g_kneeFrom = -1; // --knee-from: likewise

// The mean month, 30.4375 days, turns day counts into months and a monthly outage rate into a
// daily chance.
constexpr double kMonthDays = 365.25 / 12.0;
constexpr int kWatchedDays = 365;     // the forecast is made from these
// 1488 days. A battery still at 80 % or more by then leaves Outcome::truth invalid and counts as
// missing in every Summary.
constexpr int kLongestDays = 48 * 31; // the truth is looked for this far
constexpr double kStepSeconds = 0.32; // one poll step: 28 of them a cycle, as with a real unit
// Case matters: 'l' and 'L' are different replies. A full cycle takes 28 * 0.32 = 8.96 s, so
// during an outage a polled reading can be that old when the detector sees it.
constexpr char kPollList[] = "YcmnxBg>kEsoNlLMuOCFjPfQ0456";

// What sets one simulated battery apart; simulate() draws every field from the seed, so these
// defaults do not reach a result.
struct Battery
{
    double meanCelsius = 33;
    double lifeYearsAt25 = 4;
    double peukert = 1.12;
    double loadMean = 35;
    QDate fitted;
};

// The simulated state just before an outage, stamped with its start, so that main() can match it
// by time to the passport's points.
struct TruePoint
{
    QDateTime time;
    double capacity;
    double resistance; // against new
};

struct Outcome
{
    std::vector<TruePoint> truePoints;
    int seed = 0;
    Battery battery;
    QDate truth; // capacity below 80 %
    BatteryPassport passport;
    BatteryPassport lineBase; // the same, with the trend's 100 % on its own line at the first discharge
    BatteryPassport calendar; // the same, with the trends along the calendar
    BatteryPassport resistanceAhead; // the same, with the resistance trend's month deciding too
    int outages = 0;
    int usable = 0;
};

// Also gives simulated readings the coarse steps of a reply: 26.854 with two decimals becomes
// "26.85".
QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// One outage as the detector sees it through polling.
class Watcher
{
public:
    // 'l' and 'u' are set once, without a time, because the polling in outage() does not refresh
    // them.
    Watcher()
    {
        m_s.link = LinkPhase::Connected;
        set('l', "208");
        set('u', "253");
    }

    // Plays one outage and returns the events the detector gave during it. Snapshot and detector
    // live on between calls, so outages must come in time order. The battery is worn at the end,
    // so its state before the outage must be read before the call.
    std::vector<BatteryEvent> outage(const QDateTime &start, double minutes, double load, double celsius,
                                     sim::BatteryAgeing &battery, std::mt19937 &random)
    {
        std::vector<BatteryEvent> out;
        std::normal_distribution<double> jitter(0.0, 0.6);
        // On mains, a few seconds before.
        QDateTime t = start.addSecs(-20);
        set('Q', "08", t);
        set('f', fixed(100.0, 1), t);
        set('B', fixed(battery.floatVolts(), 2), t);
        set('P', fixed(load, 1), t);
        set('C', fixed(celsius, 1), t);
        set('L', "229.0", t);
        step(t, out);
        // The alert comes at once; then the poll list goes on where it was.
        ++m_s.alerts['!'];
        // The replies still hold their mains values here: 'L' reads 229.0 until the poll list
        // comes round to it.
        step(start, out);
        // Taken once, at the mean load: the jitter below disturbs the readings, not the speed of
        // the discharge.
        const double runtime = battery.runtimeMinutes(load);
        // Rounded down so that no poll falls after the end: 0.5 min gives 93 steps, the last at
        // 29.76 s, before the end at 30 s.
        const int steps = static_cast<int>(minutes * 60.0 / kStepSeconds);
        for (int i = 1; i <= steps; ++i) {
            t = start.addMSecs(static_cast<qint64>(i * kStepSeconds * 1000));
            const double elapsed = i * kStepSeconds / 60.0;
            // The charge falls linearly: 5 minutes into a runtime of 20 leaves 0.75.
            const double charge = std::max(0.0, 1.0 - elapsed / runtime);
            const double p = std::max(1.0, load + jitter(random));
            // m_next is not reset between outages, so each goes on from the letter where the last
            // one stopped. The -1 leaves out the string's closing zero.
            const char c = kPollList[m_next++ % (sizeof kPollList - 1)];
            switch (c) {
            case 'Q':
                set('Q', "10", t);
                break;
            case 'f':
                set('f', fixed(100.0 * charge, 1), t);
                break;
            case 'B':
                set('B', fixed(battery.terminalVolts(charge, p), 2), t);
                break;
            case 'P':
                set('P', fixed(p, 1), t);
                break;
            case 'C':
                set('C', fixed(celsius, 1), t);
                break;
            case 'L':
                set('L', "000.0", t);
                break;
            default:
                // The other letters change no reply but still use up their poll slot, and the
                // detector is stepped all the same.
                break;
            }
            step(t, out);
        }
        const QDateTime end = start.addMSecs(static_cast<qint64>(minutes * 60000));
        ++m_s.alerts['$'];
        step(end, out);
        set('Q', "08", end.addSecs(3));
        // The detector needs this step to see 'Q' back at "08", three seconds after the '$' alert;
        // without it the change would show only at the next outage.
        step(end.addSecs(3), out);
        // Wear comes last, so all the readings above belong to one state of the battery. 5 minutes
        // of a 20-minute runtime count as a cycle of 0.25.
        battery.cycle(std::min(1.0, minutes / runtime));
        return out;
    }

private:
    void set(char c, const QString &raw, const QDateTime &at = {})
    {
        // Only this letter gets a new time; the others keep the time of their own last poll.
        m_s.replies[c] = UnitReading{raw, raw, at};
    }
    void step(const QDateTime &t, std::vector<BatteryEvent> &out)
    {
        // Every step counts as a new snapshot, even when no reply has changed.
        ++m_s.sequence;
        m_s.lastReadingAt = t;
        // The simulated clock never steps: its monotonic time is the wall clock's.
        for (const BatteryEvent &e :
             m_detector.step(m_s, Moment{t, std::chrono::milliseconds(t.toMSecsSinceEpoch())}))
            out.push_back(e);
    }

    UnitSnapshot m_s;
    DischargeDetector m_detector;
    std::size_t m_next = 0;
};

// Ages one battery until it falls below 80 %, watches its first year, then computes the passport
// under four settings. All draws here share one generator, so adding, removing or reordering one
// changes everything after it for the same seed.
Outcome simulate(int seed)
{
    std::mt19937 random(static_cast<std::uint32_t>(seed) * 7919u + 17u);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    Outcome o;
    o.seed = seed;
    Battery &b = o.battery;
    b.meanCelsius = 30.0 + 6.0 * uniform(random);
    b.lifeYearsAt25 = 3.0 + 1.5 * uniform(random);
    b.peukert = 1.06 + 0.12 * uniform(random);
    b.loadMean = 25.0 + 20.0 * uniform(random);
    // The fitting day is spread over 2024, so the watched year starts in different seasons.
    b.fitted = QDate(2024, 1, 1).addDays(static_cast<qint64>(365 * uniform(random)));

    sim::BatteryAgeingParameters parameters;
    parameters.lifeYearsAt25 = b.lifeYearsAt25;
    parameters.peukert = b.peukert;
    if (g_knee >= 0)
        parameters.knee = g_knee;
    if (g_kneeFrom >= 0)
        parameters.kneeFrom = g_kneeFrom;
    sim::BatteryAgeing battery(parameters, static_cast<std::uint32_t>(seed));
    Watcher watcher;
    PassportInputs in;
    BatteryEvent date;
    date.time = QDateTime(b.fitted, QTime(9, 0));
    date.kind = BatteryEventKind::BatteryDate;
    date.batteryDate = b.fitted;
    in.events.push_back(date);

    double weather = 0;
    for (int day = 0; day < kLongestDays && !o.truth.isValid(); ++day) {
        const QDate d = b.fitted.addDays(day);
        // Each day keeps 85 % of yesterday's deviation, so warm and cold spells last for days; in
        // the long run the spread is about 1.3 °C.
        weather = 0.85 * weather + 0.7 * normal(random);
        const double dayMean = sim::seasonalCelsius(d, b.meanCelsius, 6.0) + weather;
        battery.age(24.0, dayMean);
        // Checked once a day, before that day's outage, so the wear of an outage shows in the
        // truth on the next day at the earliest.
        if (battery.capacity() < 0.8) {
            o.truth = d;
            break;
        }
        // After the watched year only the weather and the ageing go on: no temperatures, no
        // outages and no cycle wear.
        if (day >= kWatchedDays)
            continue;
        // Kestrel runs on nine days of ten, mostly in working hours; the nights are mostly missed.
        if (uniform(random) < 0.9) {
            DayTemperature t;
            t.day = d;
            const bool allDay = uniform(random) < 0.3;
            // 5760 marks of 15 s make a day, 240 to the hour. A day of working hours alone keeps
            // the 2640 marks from 8:00 to 19:00.
            for (int mark = 0; mark < 5760; ++mark) {
                const double hour = mark / 240.0;
                if (!allDay && (hour < 8.0 || hour >= 19.0))
                    continue;
                // Two degrees above the mean at 15:00 and two below at 3:00, so a day without its
                // night looks warmer than it was.
                const double celsius = dayMean + 2.0 * std::sin((hour - 9.0) / 24.0 * 2.0 * M_PI);
                // Rounded to a tenth, and added with the same theta that the settings carry into
                // computePassport().
                t.add(std::round(celsius * 10.0) / 10.0, in.settings.theta);
            }
            in.days.push_back(t);
        }
        // Three outages a month, of a few minutes mostly, some of them long.
        if (uniform(random) < 3.0 / kMonthDays) {
            std::exponential_distribution<double> length(1.0 / 6.0);
            const double load = std::clamp(b.loadMean + 8.0 * normal(random), 10.0, 75.0);
            // The length averages 6.5 minutes before the limits; the upper one stops each outage
            // at 70 % of the runtime.
            const double minutes = std::clamp(0.5 + length(random), 0.5, 0.7 * battery.runtimeMinutes(load));
            const QDateTime start(d, QTime(0, 0).addSecs(static_cast<int>(86399 * uniform(random))));
            // Must come before watcher.outage(), which wears the battery.
            if (day < kWatchedDays)
                o.truePoints.push_back(
                    {start, battery.capacity(), battery.resistanceOhms() / parameters.newResistanceOhms});
            for (const BatteryEvent &e : watcher.outage(start, minutes, load, dayMean + 2.0, battery, random))
                in.events.push_back(e);
            ++o.outages;
        }
    }
    // Noon of the day after the last watched one, so the forecast sees nothing of the later
    // ageing.
    in.now = QDateTime(b.fitted.addDays(kWatchedDays), QTime(12, 0));
    // Each variant starts again from this copy, so it differs from the main passport in one
    // setting only.
    const PassportInputs defaults = in;
    o.passport = computePassport(in);
    in.trendBase = TrendBase::TrendLine;
    o.lineBase = computePassport(in);
    in = defaults;
    in.trendTime = TrendTime::Calendar;
    o.calendar = computePassport(in);
    in = defaults;
    in.extrapolateResistance = true;
    o.resistanceAhead = computePassport(in);
    o.usable = static_cast<int>(o.passport.health.points.size());
    return o;
}

// Without `only`, the passport's own decision, and nothing unless its state is Date or Now. With
// it, that criterion's candidate, whatever the overall state.
std::optional<QDate> dateOf(const BatteryPassport &p, std::optional<ForecastCriterion> only = std::nullopt)
{
    if (!only)
        return p.forecast.state == ForecastState::Date || p.forecast.state == ForecastState::Now
                   ? std::optional<QDate>(p.forecast.date)
                   : std::nullopt;
    for (const CriterionForecast &c : p.forecast.candidates) {
        if (c.criterion == *only)
            return c.date;
    }
    return std::nullopt;
}

// Positive when `b` is the later day.
double monthsBetween(const QDate &a, const QDate &b)
{
    return static_cast<double>(a.daysTo(b)) / kMonthDays;
}

const char *criterionText(std::optional<ForecastCriterion> c)
{
    return c ? criterionName(*c) : "-";
}

struct Summary
{
    std::vector<double> errors;
    int missing = 0;
    void add(const std::optional<QDate> &forecast, const QDate &truth)
    {
        // A seed without a forecast or without a truth is counted here and stays out of the median
        // and the worst.
        if (!forecast || !truth.isValid()) {
            ++missing;
            return;
        }
        errors.push_back(std::abs(monthsBetween(truth, *forecast)));
    }
    double median() const
    {
        std::vector<double> e = errors;
        // With no errors the result is NaN, which fails every comparison in main(), so the goal
        // cannot be met by measuring nothing.
        if (e.empty())
            return NAN;
        std::sort(e.begin(), e.end());
        // An even count takes the mean of the middle two: 0.4, 0.8, 1.2 and 2.0 give 1.0.
        return e.size() % 2 ? e[e.size() / 2] : (e[e.size() / 2 - 1] + e[e.size() / 2]) / 2.0;
    }
    double worst() const { return errors.empty() ? NAN : *std::max_element(errors.begin(), errors.end()); }
};

} // namespace

int main(int argc, char **argv)
{
    int seeds = 20;
    int verboseSeed = 0;
    // Each option needs a value after it; one standing last on the line is ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seeds") == 0)
            seeds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--points") == 0)
            verboseSeed = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--knee") == 0)
            g_knee = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--knee-from") == 0)
            g_kneeFrom = std::atof(argv[i + 1]);
    }
    if (verboseSeed > 0) {
        // Every health point of one seed against the simulated capacity at that discharge.
        const Outcome o = simulate(verboseSeed);
        std::printf("peukert %.3f fitted %d\n", o.passport.health.peukert.exponent,
                    o.passport.health.peukert.fitted);
        for (const HealthPoint &h : o.passport.health.points) {
            double truth = NAN;
            for (const TruePoint &t : o.truePoints) {
                // Outages are matched by start time within five seconds; a point without a match
                // prints as nan.
                if (std::abs(t.time.secsTo(h.time)) < 5)
                    truth = t.capacity;
            }
            std::printf("%s health %.4f capacity %.4f\n", qPrintable(h.time.toString(Qt::ISODate)), h.health,
                        truth);
        }
        std::printf("no-load sag %.3f V\n", o.passport.resistance.noLoadSag);
        for (const BatteryEvent &e : o.passport.discharges) {
            if (e.sag && e.load)
                std::printf("%s load %.1f sag %.3f minutes %.2f\n", qPrintable(e.time.toString(Qt::ISODate)),
                            *e.load, *e.sag, *e.minutes);
        }
        for (const ResistancePoint &r : o.passport.resistance.points) {
            double truth = NAN;
            for (const TruePoint &t : o.truePoints) {
                if (std::abs(t.time.secsTo(r.time)) < 5)
                    truth = t.resistance;
            }
            std::printf("%s resistance %.4f true %.4f\n", qPrintable(r.time.toString(Qt::ISODate)), r.index,
                        truth);
        }
        return 0;
    }
    std::printf("| seed | mean °C | life at 25 °C, y | Peukert | outages (usable) | crosses 80 %% | forecast "
                "| decided by | error, months | health alone | error |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    Summary overall;
    Summary healthOnly;
    Summary lineBase;
    Summary calendar;
    Summary resistanceAhead;
    for (int seed = 1; seed <= seeds; ++seed) {
        const Outcome o = simulate(seed);
        const std::optional<QDate> forecast = dateOf(o.passport);
        const std::optional<QDate> health = dateOf(o.passport, ForecastCriterion::Health);
        const std::optional<QDate> line = dateOf(o.lineBase);
        overall.add(forecast, o.truth);
        healthOnly.add(health, o.truth);
        lineBase.add(line, o.truth);
        calendar.add(dateOf(o.calendar), o.truth);
        resistanceAhead.add(dateOf(o.resistanceAhead), o.truth);
        const auto month = [&](const std::optional<QDate> &d) {
            return d ? QStringLiteral("%1 (%2)")
                           .arg(d->toString(QStringLiteral("yyyy-MM")))
                           .arg(fixed(monthsBetween(o.battery.fitted, *d), 1))
                     : QStringLiteral("none");
        };
        // Signed, unlike the errors in Summary: a positive figure means the forecast came later
        // than the truth.
        const auto error = [&](const std::optional<QDate> &d) {
            return d && o.truth.isValid() ? fixed(monthsBetween(o.truth, *d), 2) : QStringLiteral("-");
        };
        std::printf("| %d | %.1f | %.2f | %.2f | %d (%d) | %s | %s | %s | %s | %s | %s |\n", seed,
                    o.battery.meanCelsius, o.battery.lifeYearsAt25, o.battery.peukert, o.outages, o.usable,
                    qPrintable(month(o.truth.isValid() ? std::optional<QDate>(o.truth) : std::nullopt)),
                    qPrintable(month(forecast)), criterionText(o.passport.forecast.decidedBy),
                    qPrintable(error(forecast)), qPrintable(month(health)), qPrintable(error(health)));
    }
    std::printf(
        "\nAbsolute error, months: forecast median %.2f, worst %.2f (goal: median <= 1, worst <= 2)%s\n",
        overall.median(), overall.worst(), overall.missing ? " -- some seeds without a forecast" : "");
    std::printf("Health criterion alone: median %.2f, worst %.2f\n", healthOnly.median(), healthOnly.worst());
    std::printf("Trend's 100 %% on its own line at the first discharge: median %.2f, worst %.2f\n",
                lineBase.median(), lineBase.worst());
    std::printf("Trends along the calendar: median %.2f, worst %.2f\n", calendar.median(), calendar.worst());
    std::printf("Resistance trend deciding ahead too: median %.2f, worst %.2f\n", resistanceAhead.median(),
                resistanceAhead.worst());
    // Only the main forecast decides the exit code; the other four summaries are for comparison.
    // Missing seeds are tested separately because the median and the worst leave them out.
    const bool met = overall.missing == 0 && overall.median() <= 1.0 && overall.worst() <= 2.0;
    std::printf("Goal %s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}
