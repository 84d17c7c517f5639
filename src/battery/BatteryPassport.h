#pragma once

#include "battery/BatteryEra.h"
#include "battery/BatteryEvent.h"
#include "battery/BatteryForecast.h"
#include "battery/BatterySettings.h"
#include "battery/CapacityHealth.h"
#include "battery/ResistanceIndex.h"
#include "battery/ThermalAge.h"

#include <QDateTime>
#include <memory>
#include <optional>
#include <vector>

namespace kestrel {

// Where the trend of a relative measure (capacity health, resistance index) puts its 100 %: at the
// first discharge of the battery, or at the trend line's own value at that discharge, which does
// not inherit that one discharge's measuring error.
enum class TrendBase { FirstDischarge, TrendLine };
// What the trends run along: the calendar, or the thermal age (see TrendAxis).
enum class TrendTime { Calendar, ThermalAge };

struct PassportInputs
{
    std::vector<BatteryEvent> events; // battery.csv, in file order
    std::vector<DayTemperature> days; // one a day, today's included
    BatterySettings settings;
    QDateTime now;
    bool replaceFlag = false;  // the unit's status register says so
    std::vector<double> loads; // load readings seen while running, %
    TrendBase trendBase = TrendBase::FirstDischarge;
    TrendTime trendTime = TrendTime::ThermalAge;
    bool extrapolateResistance = false; // let the resistance trend's month decide too (for measurements)
};

// Everything the battery passport shows. Immutable once computed; handed to the window and, through
// the unit model's snapshot, to the servers.
struct BatteryPassport
{
    QDateTime computedAt;
    BatterySettings settings;
    BatteryEra era;
    QDate ageFrom; // the thermal age counts from here: the battery's date, else the first record
    ThermalAge thermal;
    CapacityHealth health;
    ResistanceIndex resistance;
    std::optional<double> loadP95;
    std::optional<double> runtimeAtP95; // minutes from full charge at that load, as the battery is now
    QString lastSelfTest;               // the latest self-test result of the battery in use
    QDateTime lastSelfTestAt;
    bool replaceFlag = false;
    Forecast forecast;
    // Where the resistance index's trend reaches +20 %: shown, but it decides only once crossed.
    std::optional<CriterionForecast> resistanceOutlook;
    std::vector<BatteryEvent> discharges; // every recorded discharge, in time order

    double designSeconds() const { return settings.designLifeYears * 365.25 * 86400.0; }
};

using BatteryPassportPtr = std::shared_ptr<const BatteryPassport>;

BatteryPassport computePassport(const PassportInputs &inputs);

// The run time from full charge at `load`, from the run time at the reference load.
double runtimeAtLoad(double referenceMinutes, double load, double exponent);

} // namespace kestrel
