#pragma once

#include <QStringList>

namespace kestrel::ui {

// Width of the key column and of the code column of an entry line.
inline constexpr int kReferenceKeyWidth = 7;
inline constexpr int kReferenceCodeWidth = 8;

// The command reference shown under the terminal, one string per line, in order.
// An entry line is the key column, the code column and the text; a continuation line
// holds its text alone from the first column.
QStringList terminalReferenceLines();

} // namespace kestrel::ui
