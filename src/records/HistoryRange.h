#pragma once

#include "records/DayGrid.h"

#include <QString>
#include <QStringView>

namespace kestrel {

// A time typed into one of the range fields of the history page: "hh:mm:ss", where the
// positions left empty read as blanks.
struct RangeTime
{
    bool ok = false;
    int seconds = 0; // hours * 3600 + minutes * 60 + seconds; no field is limited to its usual range
    QString error;   // the conversion error shown to the user when !ok
};

// Reads characters 1-2 as hours, 4-5 as minutes and 7-8 as seconds. Each group is a decimal
// whole number that may start with a blank (" 5" is 5); an empty group or a blank after a
// digit ("5 ") is a conversion error, and the first such group names the error.
RangeTime parseRangeTime(QStringView text);

// The row of the last 15-second mark at or before `seconds` after midnight: (s + 15) div 15.
// Row r of a day table carries the mark (r - 1) * 15 s.
int rangeRow(int seconds);

// The copy of rows startRow..endRow of `source` that the range grid shows: row 0 of `target`
// keeps its header, source row r lands in target row r - startRow + 1 (columns 0 to 3), and
// rows past the end of the source come out empty. When endRow < startRow the target is left
// with its header row alone.
void copyRange(const DayGrid &source, int startRow, int endRow, DayGrid &target);

} // namespace kestrel
