#pragma once

#include "records/DayGrid.h"

#include <QByteArray>
#include <QString>

namespace kestrel {

// The day file: line 1 the column count, line 2 the row count, then one line per cell,
// column by column (all rows of column 0, then column 1 ...). Windows-1251, CR LF after
// every line, cells unchanged (they never hold a line break).
QByteArray formatDay(const DayGrid &grid);

// Writes the whole grid to a temporary file next to fileName and renames it over the old
// file, so a crash never leaves half a day behind. On failure the old file is untouched and
// *error (when given) says why.
bool SaveDay(const QString &fileName, const DayGrid &grid, QString *error = nullptr);

enum class LoadStatus {
    Ok,
    Missing,    // no such file
    BadHeader,  // the first two numbers are not positive whole numbers; grid untouched
    Truncated,  // the file ended before the last cell; the cells not read are empty
    TooLarge,   // absurd dimensions or an oversized file; grid untouched
    WrongShape, // not the expected shape; LoadDay never returns it, callers that expect one do
    Unreadable, // the file exists but cannot be opened or read; grid untouched
};

// Limits on what LoadDay accepts. A day is 4 x 5762; these leave room for any range grid
// while keeping a damaged header from allocating gigabytes.
inline constexpr int kMaxLoadColumns = 64;
inline constexpr int kMaxLoadRows = 200000;
inline constexpr qint64 kMaxLoadCells = 2'000'000;
inline constexpr qint64 kMaxDayFileBytes = 64 * 1024 * 1024;

// Reads the column and row counts the way Pascal's Read does (leading blanks and line ends
// skipped, the rest of the number's line ignored), gives the grid that shape and fills the
// cells in file order from the following lines. CR LF and bare LF both end a line; lines
// beyond the last cell are ignored. Every cell of the grid is replaced, so nothing of what
// it held before survives.
LoadStatus LoadDay(const QString &fileName, DayGrid &grid);

// Whether the status stands for a file that exists but whose contents are not usable.
bool isDamaged(LoadStatus status);

} // namespace kestrel
