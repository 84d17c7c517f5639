/*
 * Keeps a battery's remaining capacity and internal resistance, and derives its currents, run
 * times and voltages from them. age() and cycle() change that state; the const methods only
 * compute from it and the parameters. Only age() draws random numbers, so the same seed and the
 * same age() calls give the same scatter.
 */
#include "sim/BatteryAgeing.h"

#include <algorithm>
#include <cmath>

namespace kestrel::sim {
namespace {

constexpr double kGas = 8.314;
constexpr double kKelvin25 = 298.15;
constexpr double kHoursPerYear = 8766.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kEndOfLifeFade = 0.2;

} // namespace

BatteryAgeing::BatteryAgeing(BatteryAgeingParameters parameters, std::uint32_t seed)
    : m_p(parameters), m_random(seed), m_resistance(parameters.newResistanceOhms)
{
}

void BatteryAgeing::age(double hours, double celsius)
{
    // 1 at 25 °C; with the default 60000 J/mol, 35 °C gives about 2.2, so the battery ages more
    // than twice as fast.
    const double arrhenius =
        std::exp(m_p.activationJoules / kGas * (1.0 / kKelvin25 - 1.0 / (celsius + 273.15)));
    // The mean of minus half the squared sigma makes the factor average 1, so scatter does not
    // shift the expected life.
    std::lognormal_distribution<double> scatter(-m_p.dailyScatter * m_p.dailyScatter / 2.0, m_p.dailyScatter);
    const double fade = 1.0 - m_capacity;
    // With the defaults, a fade of 0.3 gives 1 + 0.3 * 0.1 / 0.2 = 1.15.
    const double quickening = 1.0 + m_p.knee * std::max(0.0, fade - m_p.kneeFrom) / kEndOfLifeFade;
    const double base = kEndOfLifeFade / (m_p.lifeYearsAt25 * kHoursPerYear);
    m_capacity -= base * arrhenius * quickening * scatter(m_random) * hours;
    m_capacity = std::max(0.05, m_capacity);
    // Grid corrosion raises the resistance on its own clock, with its own scatter.
    const double growth = m_p.resistanceAtEndOfLife / (m_p.lifeYearsAt25 * kHoursPerYear);
    m_resistance += m_p.newResistanceOhms * growth * arrhenius * scatter(m_random) * hours;
}

void BatteryAgeing::cycle(double depth)
{
    // Some 300 full cycles to the end of life.
    m_capacity = std::max(0.05, m_capacity - kEndOfLifeFade / 300.0 * std::clamp(depth, 0.0, 1.0));
}

double BatteryAgeing::currentAmps(double loadPercent, double volts) const
{
    return m_p.ratedWatts * loadPercent / 100.0 / m_p.inverterEfficiency / std::max(volts, 1.0);
}

double BatteryAgeing::runtimeMinutes(double loadPercent) const
{
    const double load = std::max(loadPercent, 1.0);
    // At 50 % load the power term is 1; a new default battery at 100 % runs 18 * 0.5^1.12, about
    // 8.3 minutes.
    return m_p.ratedMinutesAt50 * m_capacity * std::pow(50.0 / load, m_p.peukert);
}

double BatteryAgeing::floatVolts() const
{
    return m_p.cells * m_p.floatVoltsPerCell;
}

double BatteryAgeing::restingVolts(double charge) const
{
    return m_p.cells * (1.96 + 0.16 * std::clamp(charge, 0.0, 1.0));
}

double BatteryAgeing::terminalVolts(double charge, double loadPercent) const
{
    const double rest = restingVolts(charge);
    return rest - currentAmps(loadPercent, rest) * m_resistance;
}

double seasonalCelsius(const QDate &day, double mean, double amplitude)
{
    const double phase = 2.0 * kPi * (day.dayOfYear() - 205) / 365.25;
    return mean + amplitude * std::cos(phase);
}

} // namespace kestrel::sim
