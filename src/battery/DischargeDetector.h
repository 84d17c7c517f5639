#pragma once

#include "battery/BatteryEvent.h"
#include "unit/UnitState.h"

#include <QDate>
#include <QDateTime>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace kestrel {

// A moment as both clocks give it: the wall clock dates an event, the monotonic time measures how
// long it lasted (see Clock).
struct Moment
{
    QDateTime wall;
    std::chrono::milliseconds monotonic{0};
};

// Turns the unit model's snapshots into battery events: discharges, self-test results, the
// battery's date. Sees only what the model holds (status flags, alert counters, readings with
// their times), so it works the same in the window and without one. Not thread-safe: the model's
// writer thread steps it.
//
// On battery: the status register says so ("Q" with the on-battery or the calibration bit), or,
// until the register is read again, the unit's alerts do ("!" lost, "$" back). A discharge's
// kind: a calibration when the calibration bit or the program's calibration flag was seen; an
// outage when the input voltage read on battery lay outside the transfer points; a self-test when
// a self-test result came during it or within two minutes of its end; otherwise a simulated
// failure when the mains was seen present, an outage when it was never read.
//
// Every duration (minutes on battery, the sag's 30 s, the rate the charge fell, the two minutes a
// discharge waits for its result) runs on the monotonic time: a wall clock set forward or back
// during an outage changes neither its minutes nor its charge used. A reading's own wall-clock
// stamp gives its age at the step that takes it in (none across a clock step). A step of the wall
// clock against the monotonic time of more than kClockStepLimit is told by clockStep().
class DischargeDetector
{
public:
    static constexpr std::chrono::seconds kSagWindow{30};
    static constexpr std::chrono::seconds kResultWait{120};
    // Readings older than this before a discharge do not describe its start.
    static constexpr std::chrono::seconds kStartReadingAge{600};
    static constexpr std::chrono::milliseconds kClockStepLimit{2000};

    // `batteryDate`: the date battery.csv last recorded, so only a change is recorded again.
    explicit DischargeDetector(std::optional<QDate> batteryDate = std::nullopt);

    // The events this snapshot completes, in order of their times.
    std::vector<BatteryEvent> step(const UnitSnapshot &snapshot, const Moment &now);
    // Closing: a discharge under way or waiting for its result, finished as it stands.
    std::vector<BatteryEvent> flush(const Moment &now);

    bool onBattery() const { return m_current.has_value(); }
    // How far the wall clock stepped (forward positive) just before the last step(); nothing when
    // it ran with the monotonic time.
    std::optional<std::chrono::milliseconds> clockStep() const { return m_clockStep; }

private:
    using Ms = std::chrono::milliseconds;
    struct Reading
    {
        double value = 0;
        Ms at{0}; // monotonic
    };
    struct Discharge
    {
        QDateTime start; // wall clock: the event's time
        Ms startAt{0};
        Ms end{0};
        std::optional<Reading> chargeBefore, voltageBefore, loadBefore, temperatureBefore;
        std::optional<Reading> firstCharge, lastCharge, lastVoltage;
        std::optional<double> firstVoltage;
        double loadSum = 0;
        int loadCount = 0;
        double temperatureSum = 0;
        int temperatureCount = 0;
        bool calibration = false;
        bool mainsAbsent = false;
        bool mainsPresent = false;
        QString selfTest;
        std::optional<Ms> lastOnBattery; // the last moment it was seen on battery
    };

    void watchClock(const Moment &now);
    Ms monotonicOf(const QDateTime &stamp, const Moment &now) const;
    bool seesOnBattery(const UnitSnapshot &s);
    std::optional<Reading> fresh(const UnitSnapshot &s, char command, const Moment &now);
    void follow(Discharge &d, const UnitSnapshot &s, const std::map<char, Reading> &news);
    BatteryEvent finish(const Discharge &d) const;
    bool mainsOutside(const UnitSnapshot &s, double volts) const;

    std::optional<QDate> m_batteryDate;
    std::map<char, QDateTime> m_seen;      // the stamp of the last reading taken in, by command
    std::map<char, Reading> m_lastOnMains; // 'f', 'B', 'P', 'C' read while on mains
    std::uint64_t m_lost = 0;              // '!' alerts counted so far
    std::uint64_t m_back = 0;              // '$' alerts counted so far
    bool m_countsKnown = false;
    bool m_alertOnBattery = false;
    bool m_alertSeen = false;
    QDateTime m_statusAtAlert; // the stamp of the status reply current when the last alert came
    QDateTime m_selfTestAt;
    std::optional<qint64> m_wallAhead; // the wall clock's msecs since the epoch minus the monotonic time
    std::optional<Ms> m_clockStep;
    std::optional<Discharge> m_current;
    std::optional<Discharge> m_waiting; // ended, waiting for a self-test result
};

} // namespace kestrel
