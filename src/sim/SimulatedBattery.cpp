/*
 * Ages a battery in software and answers a unit's battery queries from it. The constructor plays
 * through the days since fitting to wear the physics model; after that no timer runs, and the
 * charge is brought up to date inside advance() whenever a reading is asked for or the battery
 * state changes. Callers must therefore pass the current time with each call.
 */
#include "sim/SimulatedBattery.h"

#include <algorithm>
#include <cmath>

namespace kestrel::sim {
namespace {

constexpr double kRechargeMinutes = 180.0; // empty to full on mains
constexpr double kRoomMean = 32.0;
constexpr double kRoomSwing = 6.0;

// Pads with zeros to a total width that counts the decimal point: 7.5 with width 5 and one decimal
// gives "007.5".
QByteArray fixed(double value, int width, int decimals)
{
    return QByteArray::number(value, 'f', decimals).rightJustified(width, '0');
}

} // namespace

SimulatedBattery::SimulatedBattery(const QDate &fitted, std::uint32_t seed, SimClock::time_point now,
                                   const QDate &today)
    : m_physics(BatteryAgeingParameters{}, seed), m_fitted(fitted), m_last(now)
{
    // A second generator with an altered seed keeps weather and outages apart from the physics
    // model's own seed; the same seed and dates replay the same history.
    std::mt19937 random(seed ^ 0x5eed5u);
    std::normal_distribution<double> weather(0.0, 1.0);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    for (QDate d = m_fitted; d < today; d = d.addDays(1)) {
        m_physics.age(24.0, seasonalCelsius(d, kRoomMean, kRoomSwing) + weather(random));
        // Two chances in thirty a day, each draining between 5 and 35 % of the charge.
        if (chance(random) < 2.0 / 30.0)
            m_physics.cycle(0.05 + 0.3 * chance(random));
    }
    m_believedCapacity = 1.0;
}

void SimulatedBattery::advance(SimClock::time_point now, double loadPercent)
{
    const double minutes = std::chrono::duration<double, std::ratio<60>>(now - m_last).count();
    m_last = now;
    if (minutes <= 0)
        return;
    // The elapsed time is charged at the load that applied during it; the new load counts from now
    // on.
    if (m_onBattery)
        m_charge = std::max(0.0, m_charge - minutes / m_physics.runtimeMinutes(m_load));
    else
        m_charge = std::min(1.0, m_charge + minutes / kRechargeMinutes);
    m_load = loadPercent;
}

void SimulatedBattery::setOnBattery(bool on, bool mainsPresent, SimClock::time_point now)
{
    // Settles the time so far under the old state before the flags change, or an outage's minutes
    // would count as recharging.
    advance(now, m_load);
    // Wear is booked once, on leaving battery: a charge of 0.7 counts as a cycle 0.3 deep.
    if (m_onBattery && !on)
        m_physics.cycle(1.0 - m_charge);
    m_onBattery = on;
    m_mainsPresent = mainsPresent;
}

QByteArray SimulatedBattery::reading(char command, double loadPercent, SimClock::time_point now)
{
    advance(now, loadPercent);
    switch (command) {
    case 'f':
        return fixed(100.0 * m_charge, 5, 1);
    case 'j': {
        // Swaps the true capacity for the believed one: 20 minutes at capacity 0.5, believed 1.0,
        // reads as 40, and at half charge the answer is "0020:".
        const double believed =
            m_physics.runtimeMinutes(loadPercent) / m_physics.capacity() * m_believedCapacity;
        return fixed(std::floor(m_charge * believed), 4, 0) + ':';
    }
    case 'B':
        return fixed(m_onBattery ? m_physics.terminalVolts(m_charge, loadPercent) : m_physics.floatVolts(), 5,
                     2);
    case 'L':
        if (m_onBattery && !m_mainsPresent)
            return "000.0";
        return {};
    default:
        return {};
    }
}

QByteArray SimulatedBattery::batteryDate() const
{
    return m_fitted.toString(QStringLiteral("MM/dd/yy")).toLatin1();
}

} // namespace kestrel::sim
