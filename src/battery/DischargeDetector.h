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
class DischargeDetector
{
public:
    static constexpr std::chrono::seconds kSagWindow{30};
    static constexpr std::chrono::seconds kResultWait{120};
    // Readings older than this before a discharge do not describe its start.
    static constexpr std::chrono::seconds kStartReadingAge{600};

    // `batteryDate`: the date battery.csv last recorded, so only a change is recorded again.
    explicit DischargeDetector(std::optional<QDate> batteryDate = std::nullopt);

    // The events this snapshot completes, in order of their times.
    std::vector<BatteryEvent> step(const UnitSnapshot &snapshot, const QDateTime &now);
    // Closing: a discharge under way or waiting for its result, finished as it stands.
    std::vector<BatteryEvent> flush(const QDateTime &now);

    bool onBattery() const { return m_current.has_value(); }

private:
    struct Reading
    {
        double value = 0;
        QDateTime at;
    };
    struct Discharge
    {
        QDateTime start;
        QDateTime end;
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
        QDateTime lastOnBattery; // the last moment it was seen on battery
    };

    bool seesOnBattery(const UnitSnapshot &s, const QDateTime &now);
    std::optional<Reading> fresh(const UnitSnapshot &s, char command);
    void follow(Discharge &d, const UnitSnapshot &s, const std::map<char, Reading> &news);
    BatteryEvent finish(const Discharge &d) const;
    bool mainsOutside(const UnitSnapshot &s, double volts) const;

    std::optional<QDate> m_batteryDate;
    std::map<char, QDateTime> m_seen;      // the time of the last reading taken in, by command
    std::map<char, Reading> m_lastOnMains; // 'f', 'B', 'P', 'C' read while on mains
    std::uint64_t m_lost = 0;              // '!' alerts counted so far
    std::uint64_t m_back = 0;              // '$' alerts counted so far
    bool m_countsKnown = false;
    bool m_alertOnBattery = false;
    QDateTime m_alertAt;
    QDateTime m_selfTestAt;
    std::optional<Discharge> m_current;
    std::optional<Discharge> m_waiting; // ended, waiting for a self-test result
};

} // namespace kestrel
