#pragma once

#include <QDate>
#include <cstdint>
#include <random>

namespace kestrel::sim {

// The physics of the simulated unit's lead-acid battery, kept apart from anything Kestrel
// estimates: capacity fades and internal resistance grows with time at temperature (Arrhenius,
// with a day-to-day scatter and a fade that quickens as the plates wear), a discharge draws a
// current from the load, Peukert's law shortens the run time at high loads, and the terminal
// voltage is the open-circuit voltage of the charge left minus the current times the resistance.
struct BatteryAgeingParameters
{
    double cells = 12;                // 24 V
    double ratedWatts = 450;          // the unit's output at 100 % load
    double inverterEfficiency = 0.88; // battery power = output / efficiency
    double ratedMinutesAt50 = 18;     // a new battery, from full, at 50 % load
    double peukert = 1.12;            // this battery's own exponent
    double newResistanceOhms = 0.06;  // the whole string, new
    double lifeYearsAt25 = 4.0;       // years to lose 20 % of the capacity at a steady 25 °C
    double activationJoules = 60000;  // per mol: how strongly heat speeds the fade
    double dailyScatter = 0.35;       // log-normal sigma of a day's fade rate
    // Past `kneeFrom` lost, the fade quickens: by `knee` for every further 20 % (the sudden death of
    // a worn battery; 0.2 puts it beyond the usual end of life).
    double knee = 0.3;
    double kneeFrom = 0.2;
    double resistanceAtEndOfLife = 0.18; // the resistance grows by this fraction over the life above
    double floatVoltsPerCell = 2.27;
};

class BatteryAgeing
{
public:
    explicit BatteryAgeing(BatteryAgeingParameters parameters = {}, std::uint32_t seed = 1);

    // Time at a temperature (one call a day or so: each call draws its own scatter).
    void age(double hours, double celsius);
    // A discharge of `depth` (0..1 of the charge) wears the plates a little.
    void cycle(double depth);

    double capacity() const { return m_capacity; } // of the rated capacity
    double resistanceOhms() const { return m_resistance; }
    const BatteryAgeingParameters &parameters() const { return m_p; }

    // Current drawn at `loadPercent` of the unit's power, A.
    double currentAmps(double loadPercent, double volts) const;
    // From full charge to empty at a steady `loadPercent`, minutes.
    double runtimeMinutes(double loadPercent) const;
    // On mains (charging: the float voltage) and on battery with `charge` (0..1) left.
    double floatVolts() const;
    double restingVolts(double charge) const;
    double terminalVolts(double charge, double loadPercent) const;

private:
    BatteryAgeingParameters m_p;
    std::mt19937 m_random;
    double m_capacity = 1.0;
    double m_resistance;
};

// The temperature inside a unit in a room without air conditioning: a yearly wave (warmest in late
// July) around `mean`, `amplitude` either side.
double seasonalCelsius(const QDate &day, double mean, double amplitude);

} // namespace kestrel::sim
