/*
 * Steps a state machine over unit snapshots and gives out each battery event once it is complete.
 * A step compares the clocks, takes in the readings with new stamps, then decides whether the unit
 * is on battery. Readings go either to the open discharge or to the table of last values on mains,
 * which supplies the next discharge's starting values. An ended discharge goes out at once when
 * its kind is settled; otherwise it waits for a self-test result, the timeout, or another
 * discharge that has to wait. At closing, flush gives out what is still open or waiting.
 */
#include "battery/DischargeDetector.h"

#include "battery/BatteryEra.h"

#include <algorithm>
#include <cstdlib>

namespace kestrel {
namespace {

constexpr auto kOnBatteryBits =
    static_cast<std::uint8_t>(StatusFlag::OnBattery) | static_cast<std::uint8_t>(StatusFlag::Calibrating);
// Transfer points for a unit that has not told its own.
constexpr double kDefaultTransferLow = 160.0;
constexpr double kDefaultTransferHigh = 280.0;
// A self-test result belongs to a discharge that began at most this long after it was read.
constexpr qint64 kResultSlackSeconds = 5;
// Two charge readings on battery this far apart give the discharge's own rate.
constexpr qint64 kRateSpanSeconds = 30;

double secondsBetween(std::chrono::milliseconds a, std::chrono::milliseconds b)
{
    return static_cast<double>((b - a).count()) / 1000.0;
}

} // namespace

DischargeDetector::DischargeDetector(std::optional<QDate> batteryDate) : m_batteryDate(batteryDate) {}

// The lead of the wall clock over the monotonic time stays constant while both run evenly. A lead
// that goes from 10000 ms to 13000 ms between two steps is a clock step of +3000 ms. The lead is
// stored anew each time, so a jump is told for one step only and slow drift never adds up to one.
// It has to run before monotonicOf, which reads m_clockStep.
void DischargeDetector::watchClock(const Moment &now)
{
    m_clockStep.reset();
    if (!now.wall.isValid())
        return;
    const qint64 ahead = now.wall.toMSecsSinceEpoch() - now.monotonic.count();
    if (m_wallAhead && std::abs(ahead - *m_wallAhead) > kClockStepLimit.count())
        m_clockStep = Ms(ahead - *m_wallAhead);
    m_wallAhead = ahead;
}

DischargeDetector::Ms DischargeDetector::monotonicOf(const QDateTime &stamp, const Moment &now) const
{
    // Stamped on the wall clock: its age now, as long as the wall clock has not stepped since.
    if (m_clockStep || !stamp.isValid() || !now.wall.isValid())
        return now.monotonic;
    // A stamp 4 s old at monotonic 100 s becomes 96 s; a stamp ahead of the wall clock counts as
    // age 0, so no reading lies in the future.
    return now.monotonic - Ms(std::max<qint64>(0, stamp.msecsTo(now.wall)));
}

std::optional<DischargeDetector::Reading> DischargeDetector::fresh(const UnitSnapshot &s, char command,
                                                                   const Moment &now)
{
    const UnitReading *r = s.reply(command);
    if (r == nullptr || !r->at.isValid())
        return std::nullopt;
    // A new reading is one with another stamp: a wall clock set back stamps new readings earlier.
    QDateTime &seen = m_seen[command];
    if (seen.isValid() && r->at == seen)
        return std::nullopt;
    // The stamp is kept before the value is parsed, so a reply without a number is passed over
    // once and not tried again at every step.
    seen = r->at;
    const std::optional<double> value = s.number(command);
    if (!value)
        return std::nullopt;
    return Reading{*value, monotonicOf(r->at, now)};
}

// Weighs the alert counters against the status register and keeps the alert state between calls,
// so it has to see every snapshot.
bool DischargeDetector::seesOnBattery(const UnitSnapshot &s)
{
    const auto count = [&](char alert) {
        const auto it = s.alerts.find(alert);
        return it == s.alerts.end() ? std::uint64_t{0} : it->second;
    };
    const std::uint64_t lost = count('!');
    const std::uint64_t back = count('$');
    const UnitReading *q = s.reply('Q');
    // The first call only takes the counts as a base; alerts counted before then say nothing about
    // the present state.
    if (m_countsKnown && (back > m_back || lost > m_lost)) {
        // Both in one step: the unit went to battery and came back between two looks.
        m_alertOnBattery = back <= m_back;
        m_alertSeen = true;
        // A status reply still carrying this stamp was already there when the alert was noticed
        // and may tell the old state. It is ignored until the register is read again.
        m_statusAtAlert = q != nullptr ? q->at : QDateTime();
    }
    m_countsKnown = true;
    m_lost = lost;
    m_back = back;
    // The status register read after the last alert tells; until then the alerts do.
    const std::optional<std::uint8_t> bits = s.statusBits();
    if (bits && q != nullptr && (!m_alertSeen || q->at != m_statusAtAlert))
        return (*bits & kOnBatteryBits) != 0;
    return m_alertOnBattery;
}

// The transfer points themselves count as inside: with the defaults 160 V is mains present and 159
// V is mains absent.
bool DischargeDetector::mainsOutside(const UnitSnapshot &s, double volts) const
{
    const double low = s.transferLow().value_or(kDefaultTransferLow);
    const double high = s.transferHigh().value_or(kDefaultTransferHigh);
    return volts < low || volts > high;
}

void DischargeDetector::follow(Discharge &d, const UnitSnapshot &s, const std::map<char, Reading> &news)
{
    // Once seen, the calibration mark stays for the whole discharge, even when the flag clears
    // before its end.
    if (s.calibrating != 0 || s.flag(StatusFlag::Calibrating))
        d.calibration = true;
    for (const auto &[command, r] : news) {
        switch (command) {
        case 'f':
            if (!d.firstCharge)
                d.firstCharge = r;
            d.lastCharge = r;
            break;
        case 'B':
            d.lastVoltage = r;
            // The first reading on battery: later ones also fall with the charge used.
            if (!d.firstVoltage && r.at - d.startAt <= kSagWindow)
                d.firstVoltage = r.value;
            break;
        case 'P':
            d.loadSum += r.value;
            ++d.loadCount;
            break;
        case 'C':
            // A temperature of exactly 0 is taken as no reading; it would pull the mean down.
            if (r.value != 0.0) {
                d.temperatureSum += r.value;
                ++d.temperatureCount;
            }
            break;
        case 'L':
            // Both marks can be set in one discharge when the voltage moves; finish tests the
            // absent one first.
            if (mainsOutside(s, r.value))
                d.mainsAbsent = true;
            else
                d.mainsPresent = true;
            break;
        default:
            break;
        }
    }
}

BatteryEvent DischargeDetector::finish(const Discharge &d) const
{
    BatteryEvent e;
    e.time = d.start;
    // The order of the tests ranks the kinds: a calibration stays one even with a self-test
    // result, and a self-test result outweighs the input voltage.
    if (d.calibration)
        e.kind = BatteryEventKind::Calibration;
    else if (!d.selfTest.isEmpty())
        e.kind = BatteryEventKind::SelfTest;
    else if (d.mainsAbsent || !d.mainsPresent)
        e.kind = BatteryEventKind::Outage;
    else
        e.kind = BatteryEventKind::SimulatedFailure;
    e.minutes = std::max(0.0, secondsBetween(d.startAt, d.end) / 60.0);
    // The mean load on battery is preferred; the last load on mains stands in when none was read
    // during the discharge.
    if (d.loadCount > 0)
        e.load = d.loadSum / d.loadCount;
    else if (d.loadBefore)
        e.load = d.loadBefore->value;
    if (d.chargeBefore)
        e.chargeStart = d.chargeBefore->value;
    if (d.lastCharge) {
        // The last reading on battery, carried forward to the end at the rate the charge fell, so
        // the charge used matches the minutes on battery.
        double end = d.lastCharge->value;
        // The rate in % per second comes from two readings on battery at least 30 s apart, or else
        // from the charge before the start. With 95 % at 60 s, 80 % at 360 s and the end at 400 s,
        // the rate is 15 / 300 = 0.05 and the charge at the end 80 - 0.05 x 40 = 78 %.
        std::optional<double> rate;
        if (d.firstCharge && secondsBetween(d.firstCharge->at, d.lastCharge->at) >= kRateSpanSeconds)
            rate = (d.firstCharge->value - d.lastCharge->value) /
                   secondsBetween(d.firstCharge->at, d.lastCharge->at);
        else if (d.chargeBefore && secondsBetween(d.startAt, d.lastCharge->at) >= 1.0)
            rate =
                (d.chargeBefore->value - d.lastCharge->value) / secondsBetween(d.startAt, d.lastCharge->at);
        // A charge that stood still or rose gives no usable rate, and the last reading stands as
        // it is.
        if (rate && *rate > 0)
            end -= *rate * std::max(0.0, secondsBetween(d.lastCharge->at, d.end));
        e.chargeEnd = std::max(0.0, end);
    }
    if (d.voltageBefore)
        e.voltageStart = d.voltageBefore->value;
    if (d.lastVoltage)
        e.voltageEnd = d.lastVoltage->value;
    // Positive when the voltage fell: 27.3 V before and 25.1 V at first on battery is a sag of 2.2
    // V. Without both readings the sag stays unset.
    if (d.voltageBefore && d.firstVoltage)
        e.sag = d.voltageBefore->value - *d.firstVoltage;
    if (d.temperatureCount > 0)
        e.temperature = d.temperatureSum / d.temperatureCount;
    else if (d.temperatureBefore)
        e.temperature = d.temperatureBefore->value;
    e.selfTest = d.selfTest;
    return e;
}

std::vector<BatteryEvent> DischargeDetector::step(const UnitSnapshot &s, const Moment &now)
{
    watchClock(now);
    std::vector<BatteryEvent> out;
    std::map<char, Reading> news;
    for (const char c : {'f', 'B', 'P', 'C', 'L'}) {
        if (const std::optional<Reading> r = fresh(s, c, now))
            news[c] = *r;
    }

    // The battery's date, when the unit gives a new one.
    if (const UnitReading *x = s.reply('x'); x != nullptr && x->at.isValid() && x->at != m_seen['x']) {
        m_seen['x'] = x->at;
        // A date equal to the known one makes no event, so reading the same date again records
        // nothing.
        if (const std::optional<QDate> date = parseUnitBatteryDate(x->raw); date && date != m_batteryDate) {
            m_batteryDate = date;
            BatteryEvent e;
            e.time = now.wall;
            e.kind = BatteryEventKind::BatteryDate;
            e.batteryDate = *date;
            out.push_back(e);
        }
    }

    const bool connected = s.link == LinkPhase::Connected;
    // seesOnBattery stands first so that it runs without a link too and keeps its alert counts
    // current; the other way round the && would skip it.
    const bool on = seesOnBattery(s) && connected;
    if (!m_current && on) {
        Discharge d;
        d.start = now.wall;
        d.startAt = now.monotonic;
        // A value on mains older than kStartReadingAge is left out, and the event then lacks that
        // starting value or falls back on readings taken on battery.
        const auto before = [&](char c) -> std::optional<Reading> {
            const auto it = m_lastOnMains.find(c);
            if (it == m_lastOnMains.end() || now.monotonic - it->second.at > kStartReadingAge)
                return std::nullopt;
            return it->second;
        };
        d.chargeBefore = before('f');
        d.voltageBefore = before('B');
        d.loadBefore = before('P');
        d.temperatureBefore = before('C');
        m_current = d;
    }
    // This runs in the opening step too, so readings that arrive with the change go to the
    // discharge and the starting values come from earlier steps only.
    if (m_current) {
        follow(*m_current, s, news);
        if (on)
            m_current->lastOnBattery = now.monotonic;
    } else {
        for (const auto &[c, r] : news) {
            // The input voltage is not kept, as no starting value needs it. A temperature of 0
            // must not replace an earlier real one.
            if (c != 'L' && !(c == 'C' && r.value == 0.0))
                m_lastOnMains[c] = r;
        }
    }
    if (m_current && !on) {
        Discharge d = *m_current;
        m_current.reset();
        // A lost link ends it where it was last seen on battery.
        d.end = connected ? now.monotonic : d.lastOnBattery.value_or(d.startAt);
        // Any of these settles the kind. Without them a self-test result may still turn a
        // simulated failure or an outage into a self-test.
        if (d.calibration || d.mainsAbsent || !d.selfTest.isEmpty()) {
            out.push_back(finish(d));
        } else {
            // Only one discharge can wait, so the older one goes out as it stands before its place
            // is taken.
            if (m_waiting)
                out.push_back(finish(*m_waiting));
            m_waiting = d;
        }
    }

    // A self-test result: it names the test's discharge, or stands on its own.
    if (s.selfTestAt.isValid() && s.selfTestAt != m_selfTestAt && !s.selfTestResult.trimmed().isEmpty()) {
        // Remembering the time makes each result count once, though later snapshots still carry
        // it.
        m_selfTestAt = s.selfTestAt;
        const QString result = s.selfTestResult.trimmed();
        // An open discharge only takes the name here; at its end it then goes out without waiting.
        if (m_current) {
            m_current->selfTest = result;
        } else if (m_waiting && m_waiting->startAt - std::chrono::seconds(kResultSlackSeconds) <=
                                    monotonicOf(s.selfTestAt, now)) {
            m_waiting->selfTest = result;
            out.push_back(finish(*m_waiting));
            m_waiting.reset();
        } else {
            BatteryEvent e;
            e.time = s.selfTestAt;
            e.kind = BatteryEventKind::SelfTestResult;
            e.selfTest = result;
            if (const std::optional<double> t = s.temperature(); t && *t != 0.0)
                e.temperature = *t;
            out.push_back(e);
        }
    }
    // Checked after the result, so one that arrives in the very step the wait runs out still finds
    // its discharge. One that ended at 600 s goes out in the first step at 720 s or later.
    if (m_waiting && now.monotonic - m_waiting->end >= kResultWait) {
        out.push_back(finish(*m_waiting));
        m_waiting.reset();
    }
    // Events were added as they were completed: a discharge that waited may follow a date event
    // yet began before it. Equal times keep their order.
    std::stable_sort(out.begin(), out.end(),
                     [](const BatteryEvent &a, const BatteryEvent &b) { return a.time < b.time; });
    return out;
}

std::vector<BatteryEvent> DischargeDetector::flush(const Moment &now)
{
    std::vector<BatteryEvent> out;
    // The waiting discharge ended before the open one began, so it goes first.
    if (m_waiting) {
        out.push_back(finish(*m_waiting));
        m_waiting.reset();
    }
    if (m_current) {
        Discharge d = *m_current;
        m_current.reset();
        // The end is the last moment it was seen on battery, so time between the last step and
        // closing adds no minutes.
        d.end = d.lastOnBattery.value_or(now.monotonic);
        out.push_back(finish(d));
    }
    return out;
}

} // namespace kestrel
