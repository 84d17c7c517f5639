/*
 * Turns recorded events, daily temperatures, loads and settings into one finished passport. The
 * steps build on each other: the era settles which battery is in use, then come thermal age,
 * health and resistance, then the run time at the 95th percentile load, and last the forecast.
 * Each criterion that yields a date joins the evidence as a candidate, and decideForecast()
 * settles the outcome. The present time comes from `in.now`, so the same moment is used
 * throughout.
 */
#include "battery/BatteryPassport.h"

#include <algorithm>
#include <cmath>

namespace kestrel {
namespace {

// The first day anything was recorded: for a battery whose date was never read.
QDate firstRecord(const PassportInputs &in)
{
    // Days without marks hold no reading and don't count. With neither marks nor events the result
    // is today, so the age starts from now.
    QDate first;
    for (const DayTemperature &d : in.days) {
        if (d.marks > 0 && (!first.isValid() || d.day < first))
            first = d.day;
    }
    for (const BatteryEvent &e : in.events) {
        if (!first.isValid() || e.time.date() < first)
            first = e.time.date();
    }
    return first.isValid() ? first : in.now.date();
}

} // namespace

// At the reference load the result is `referenceMinutes` itself; at half of it, with an exponent
// of 1.2, 10 minutes become 10 * 2^1.2, about 23. The load must be above zero, which both callers
// in computePassport() check first.
double runtimeAtLoad(double referenceMinutes, double load, double exponent)
{
    return referenceMinutes * std::pow(kReferenceLoad / load, exponent);
}

BatteryPassport computePassport(const PassportInputs &in)
{
    BatteryPassport p;
    p.computedAt = in.now;
    p.settings = in.settings;
    p.replaceFlag = in.replaceFlag;
    p.era = currentEra(in.events);
    // A battery date later than today is cut to today, so the age can't begin in the future.
    p.ageFrom = p.era.batteryDate ? std::min(*p.era.batteryDate, in.now.date()) : firstRecord(in);
    p.thermal = thermalAge(in.days, p.ageFrom, in.now, in.settings.theta);

    for (const BatteryEvent &e : in.events) {
        if (isDischarge(e.kind))
            p.discharges.push_back(e);
    }
    // Stable, so discharges with equal times keep their file order. This list spans all batteries;
    // the measures below take only the discharges of the current era.
    std::stable_sort(p.discharges.begin(), p.discharges.end(),
                     [](const BatteryEvent &a, const BatteryEvent &b) { return a.time < b.time; });
    const std::vector<BatteryEvent> era = eraDischarges(in.events, p.era);
    p.health = capacityHealth(era, in.settings.peukert);
    p.resistance = resistanceIndex(era);

    // Takes the latest non-empty result of the current battery. With `>=`, of two results bearing
    // the same time the later one in the file wins.
    for (const BatteryEvent &e : in.events) {
        if ((e.kind == BatteryEventKind::SelfTest || e.kind == BatteryEventKind::SelfTestResult) &&
            !e.selfTest.isEmpty() && belongsToEra(e, p.era) &&
            (!p.lastSelfTestAt.isValid() || e.time >= p.lastSelfTestAt)) {
            p.lastSelfTest = e.selfTest;
            p.lastSelfTestAt = e.time;
        }
    }

    // The percentile rests on loads seen while running together with those of this battery's
    // discharges, so it can exist even when `in.loads` is empty.
    std::vector<double> loads = in.loads;
    for (const BatteryEvent &e : era) {
        if (e.load)
            loads.push_back(*e.load);
    }
    p.loadP95 = percentile95(std::move(loads));
    const double k = p.health.peukert.exponent;
    if (p.loadP95 && *p.loadP95 > 0 && p.health.referenceMinutes)
        p.runtimeAtP95 = runtimeAtLoad(*p.health.referenceMinutes, *p.loadP95, k);

    // The criteria.
    ForecastEvidence evidence;
    evidence.today = in.now.date();
    // Counts the discharges that gave a health point, not all those recorded.
    evidence.dischargeCount = static_cast<int>(p.health.points.size());
    double temperatureMarks = 0;
    for (const DayTemperature &d : in.days)
        temperatureMarks += d.marks;
    // 5760 marks make one day here, so partial days add up: 5760 and 2880 marks give 1.5 days.
    evidence.temperatureDays = temperatureMarks / 5760.0;
    evidence.failedSelfTest = isFailedSelfTest(p.lastSelfTest);
    evidence.replaceFlag = in.replaceFlag;

    if (auto c = thermalCriterion(in.days, p.thermal.seconds, p.designSeconds(), in.now))
        evidence.candidates.push_back(*c);
    const ThermalProjection projection(in.days);
    // One axis serves the health, resistance and runtime trends, so their dates are comparable.
    const TrendAxis axis = in.trendTime == TrendTime::ThermalAge ? thermalAxis(p.thermal, projection, in.now)
                                                                 : calendarAxis(in.now);
    // A null time leaves the 100 % at the first discharge; the check for points also guards
    // front().
    const QDateTime base = in.trendBase == TrendBase::TrendLine && !p.health.points.empty()
                               ? p.health.points.front().time
                               : QDateTime();
    std::vector<TrendPoint> health;
    for (const HealthPoint &h : p.health.points)
        health.push_back({h.time, h.health});
    if (auto c = trendCriterion(ForecastCriterion::Health, health, false, 0.8, p.health.health, in.now, base,
                                &axis))
        evidence.candidates.push_back(*c);
    std::vector<TrendPoint> resistance;
    for (const ResistancePoint &r : p.resistance.points)
        resistance.push_back({r.time, r.index});
    const QDateTime resistanceBase = in.trendBase == TrendBase::TrendLine && !p.resistance.points.empty()
                                         ? p.resistance.points.front().time
                                         : QDateTime();
    // The resistance index moves the forecast once it has crossed +20 %; its trend ahead is an outlook
    // only: read from the unit's 10 mV battery voltage every few seconds, each sag carries some 5 %
    // of noise, and a month extrapolated from it strays by months.
    p.resistanceOutlook = trendCriterion(ForecastCriterion::Resistance, resistance, true, 1.2,
                                         p.resistance.index, in.now, resistanceBase, &axis);
    // A crossing dated today or earlier joins the candidates; one dated tomorrow stays an outlook
    // unless `extrapolateResistance` is set.
    if (p.resistanceOutlook && (in.extrapolateResistance || p.resistanceOutlook->date <= in.now.date()))
        evidence.candidates.push_back(*p.resistanceOutlook);
    if (p.loadP95 && *p.loadP95 > 0 && !p.health.points.empty()) {
        // Health at which the run time at that load is the shutdown time.
        const double firstAtLoad = runtimeAtLoad(p.health.points.front().referenceMinutes, *p.loadP95, k);
        // If the first discharge gives 20 minutes at this load and shutdown takes 5, the level is
        // 0.25: health of 25 % leaves just those 5 minutes. The level is derived from the first
        // discharge, so the trend gets a null base whatever `trendBase` says.
        const double level = in.settings.shutdownMinutes / firstAtLoad;
        if (auto c = trendCriterion(ForecastCriterion::Runtime, health, false, level, p.health.health, in.now,
                                    {}, &axis))
            evidence.candidates.push_back(*c);
    }
    p.forecast = decideForecast(evidence);
    return p;
}

} // namespace kestrel
