#pragma once

#include "records/DayGrid.h"

#include <QPointF>
#include <QStringView>
#include <vector>

namespace kestrel {

// The hour of the day a time label stands for: "12:30:00" is 12.5, "24:00:00" is 24.
// False for anything that is not "hh:mm:ss" with two digits each.
bool labelHours(QStringView label, double *hours);

// A reading as a number: "230.4", "027,65", " 13.5". False for an empty cell, "NA", a
// missing reply or any other text that is not just a decimal number.
bool readingValue(QStringView text, double *value);

// One column of a day grid as chart points (x in hours, y the reading), cut into runs of
// consecutive rows: an empty cell, a text that is not a number, or a row without a time
// label ends a run, so a line is never drawn across a gap.
using ChartRun = std::vector<QPointF>;
std::vector<ChartRun> chartRuns(const DayGrid &grid, int column);

} // namespace kestrel
