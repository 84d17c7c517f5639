#pragma once

// A made-up day for the demo and the screenshots, so the history page has another day to show
// before Kestrel has run for a whole day.
#include "records/DayGrid.h"

#include <QtMath>

namespace kestrel::tools {

// A day of readings: the mains drifting through the day with a dip in the evening, the
// temperature following the load, the batteries floating; the program was not running from
// 03:00 to 06:30, so that part of the day has no readings.
inline DayGrid demoDay()
{
    DayGrid day;
    prepareDayTable(day);
    for (int r = 1; r < kDayRows; ++r) {
        const double h = (r - 1) * 15 / 3600.0;
        if (h >= 3.0 && h < 6.5)
            continue;
        // Slow swings with a little noise, as readings of a quiet day look.
        const double noise = ((r * 7919) % 7 - 3) * 0.1;
        const double mains = 224 + 6 * qSin(h / 24 * 2 * M_PI) - (h > 18 && h < 21 ? 9 : 0) + noise;
        const double temp = 31 + 4 * qSin((h - 9) / 24 * 2 * M_PI) + noise / 3;
        const double battery = 27.3 + 0.15 * qSin(h / 6 * 2 * M_PI) + noise / 10;
        day.setCell(1, r, QString::number(mains, 'f', 1));
        day.setCell(2, r, QStringLiteral("0%1").arg(temp, 0, 'f', 1));
        day.setCell(3, r, QString::number(battery, 'f', 2));
    }
    return day;
}

} // namespace kestrel::tools
