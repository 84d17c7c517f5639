#pragma once

#include <QString>
#include <QStringView>

namespace kestrel {

// Reads a number out of a reply such as "230.4", "027,65" or "0042:". Independent of the locale:
// "." and "," both are the decimal mark. Only the digits, the mark and "-" are kept, in their
// order; everything else (letters, blanks, ":", alert characters) is dropped.
//
// The kept characters are read as the longest prefix that forms a number: an optional leading
// "-", digits, and at most one mark followed by digits. Whatever follows is ignored, so
// "1.2.3" reads 1.2 and "5-3" reads 5. A prefix without a digit ("", "-", ".", "--5") reads 0.
// A value too large for a double is clamped to the largest finite double of its sign; one too
// small to represent reads 0. The result is never NaN or infinite.
double StrToValue(QStringView text);

// Nearest integer; an exact half goes to the even neighbour (228.5 -> 228, 229.5 -> 230).
// Values beyond the int range saturate at INT_MIN / INT_MAX; NaN gives 0.
int roundHalfEven(double value);

// The figure the tray icon shows for a reply: the rounded value as a plain decimal integer.
QString trayFigure(QStringView text);

} // namespace kestrel
