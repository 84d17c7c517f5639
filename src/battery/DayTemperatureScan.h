#pragma once

#include "battery/ThermalAge.h"

#include <QDate>
#include <QString>
#include <atomic>
#include <vector>

namespace kestrel {

// The day of a day file's name ("ddmmyy", two-digit years of this century); invalid for any other name.
QDate dayOfDayFileName(const QString &name);

// Reads the temperature column of every day file in `directory` (but `except`), one after the
// other: 3 years of day files take well under a second. Off the GUI thread: `stop` ends it early.
// A file that is not a day table is left out.
std::vector<DayTemperature> scanDayFiles(const QString &directory, double theta, const QDate &except = {},
                                         const std::atomic<bool> *stop = nullptr);

} // namespace kestrel
