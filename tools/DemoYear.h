#pragma once

// A made-up year for the demo's battery page: a day file for each of the last 365 days, with the
// unit's temperature following the seasons, and the outages of that year in battery.csv, all from
// the simulated battery's own physics (the same the simulated unit ages by with --battery-age 12).
#include "battery/BatteryEvent.h"
#include "records/DayGrid.h"
#include "sim/BatteryAgeing.h"

#include <QDate>
#include <QDateTime>
#include <QtMath>
#include <functional>
#include <random>
#include <vector>

namespace kestrel::tools {

struct DemoYear
{
    QDate fitted; // the battery's date, 12 months before today
    std::vector<BatteryEvent> events;
};

struct DemoOutage
{
    int startRow = 0; // the day table row it began in
    int rows = 0;     // 15-second marks on battery
    double load = 0;
    double chargeEnd = 0; // 0..1
    double startVolts = 0, lowVolts = 0, endVolts = 0;
};

// Calls `day` for each of the 365 days before `today` with its table of readings; returns the
// events of the year (the battery's date first).
inline DemoYear demoYear(const QDate &today, std::uint32_t seed,
                         const std::function<void(const QDate &, const DayGrid &)> &day)
{
    constexpr double kMean = 32.0;
    constexpr double kSwing = 6.0;
    DemoYear year;
    year.fitted = today.addMonths(-12);
    BatteryEvent fitted;
    fitted.time = QDateTime(year.fitted, QTime(9, 0));
    fitted.kind = BatteryEventKind::BatteryDate;
    fitted.batteryDate = year.fitted;
    year.events.push_back(fitted);

    sim::BatteryAgeing battery(sim::BatteryAgeingParameters{}, seed);
    std::mt19937 random(seed);
    std::normal_distribution<double> weather(0.0, 1.2);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    double drift = 0;
    for (QDate d = year.fitted; d < today; d = d.addDays(1)) {
        drift = 0.8 * drift + weather(random) * 0.6;
        const double dayMean = sim::seasonalCelsius(d, kMean, kSwing) + drift;
        battery.age(24.0, dayMean);

        std::vector<DemoOutage> outages;
        // About two and a half outages a month, in the daytime, a few minutes to a quarter hour.
        if (uniform(random) < 2.5 / 30.0) {
            DemoOutage o;
            o.startRow = 1 + static_cast<int>((8 + 12 * uniform(random)) * 240);
            o.load = 20.0 + 40.0 * uniform(random);
            const double minutes =
                std::min(2.5 + 13.0 * uniform(random), 0.7 * battery.runtimeMinutes(o.load));
            o.rows = std::max(1, static_cast<int>(minutes * 4));
            o.chargeEnd = std::max(0.0, 1.0 - minutes / battery.runtimeMinutes(o.load));
            o.startVolts = battery.floatVolts();
            o.lowVolts = battery.terminalVolts(1.0, o.load);
            o.endVolts = battery.terminalVolts(o.chargeEnd, o.load);
            battery.cycle(1.0 - o.chargeEnd);
            outages.push_back(o);

            BatteryEvent e;
            e.time = QDateTime(d, QTime(0, 0)).addSecs((o.startRow - 1) * 15);
            e.kind = BatteryEventKind::Outage;
            e.minutes = o.rows * 0.25;
            e.load = std::round(o.load * 10) / 10;
            e.chargeStart = 100.0;
            e.chargeEnd = std::round(o.chargeEnd * 1000) / 10;
            e.voltageStart = std::round(o.startVolts * 100) / 100;
            e.voltageEnd = std::round(o.endVolts * 100) / 100;
            e.sag = std::round((o.startVolts - o.lowVolts) * 100) / 100;
            e.temperature = std::round((dayMean + 2.0) * 10) / 10;
            year.events.push_back(e);
        }

        DayGrid grid;
        prepareDayTable(grid);
        // Kestrel ran from 07:30 to 21:00 on most days, and not at all on some.
        const bool running = uniform(random) > 0.06;
        for (int r = 1; running && r < kDayRows; ++r) {
            const double h = (r - 1) * 15 / 3600.0;
            if (h < 7.5 || h >= 21.0)
                continue;
            const double noise = ((r * 7919) % 7 - 3) * 0.05;
            double mains = 226 + 5 * qSin(h / 24 * 2 * M_PI) + noise * 4;
            double volts = battery.floatVolts() + noise / 5;
            for (const DemoOutage &o : outages) {
                if (r >= o.startRow && r < o.startRow + o.rows) {
                    mains = 0;
                    const double done = double(r - o.startRow) / o.rows;
                    volts = o.lowVolts + (o.endVolts - o.lowVolts) * done;
                }
            }
            const double temp = dayMean + 3.0 * qSin((h - 9) / 24 * 2 * M_PI) + noise;
            grid.setCell(1, r, QString::number(mains, 'f', 1).rightJustified(5, QLatin1Char('0')));
            grid.setCell(2, r, QString::number(temp, 'f', 1).rightJustified(5, QLatin1Char('0')));
            grid.setCell(3, r, QString::number(volts, 'f', 2));
        }
        day(d, grid);
    }
    return year;
}

} // namespace kestrel::tools
