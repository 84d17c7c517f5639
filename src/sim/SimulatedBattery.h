#pragma once

#include "sim/BatteryAgeing.h"
#include "sim/SimTypes.h"

#include <QByteArray>
#include <QDate>

namespace kestrel::sim {

// The battery of a simulated unit that has aged (kestrel-upssim --battery-age): its charge falls
// on battery and comes back on mains at the pace its faded capacity allows, its voltage sags by
// its grown resistance, and the run time the unit reports comes from the capacity the unit last
// calibrated (so an aged battery's run time is overstated until a calibration, as on real units).
// Not thread-safe: the unit model's owner serialises the calls.
class SimulatedBattery
{
public:
    // The battery was fitted on `fitted`; it has spent the time since in a room whose unit runs at
    // 32 °C in the yearly mean (+-6 °C over the seasons) with two outages a month.
    SimulatedBattery(const QDate &fitted, std::uint32_t seed, SimClock::time_point now,
                     const QDate &today = QDate::currentDate());

    // On battery (the mains lost, or a test or a calibration with the mains still there) or back.
    void setOnBattery(bool on, bool mainsPresent, SimClock::time_point now);
    bool onBattery() const { return m_onBattery; }

    // What the unit answers to `command` ("f" charge, "j" run time, "B" voltage, "L" while the
    // mains is gone) with `loadPercent` on its output; empty for the other commands.
    QByteArray reading(char command, double loadPercent, SimClock::time_point now);
    // "x": the date the battery was fitted, mm/dd/yy.
    QByteArray batteryDate() const;
    // A self-test passes while the battery still holds 60 % of its rated capacity.
    bool passesSelfTest() const { return m_physics.capacity() >= 0.6; }
    // A calibration ran to its end: the unit's run-time estimate now knows the capacity.
    void calibrated() { m_believedCapacity = m_physics.capacity(); }

    const BatteryAgeing &physics() const { return m_physics; }
    double charge() const { return m_charge; }

private:
    void advance(SimClock::time_point now, double loadPercent);

    BatteryAgeing m_physics;
    QDate m_fitted;
    double m_charge = 1.0;
    double m_believedCapacity = 1.0;
    bool m_onBattery = false;
    bool m_mainsPresent = true;
    double m_load = 40.0;
    SimClock::time_point m_last;
};

} // namespace kestrel::sim
