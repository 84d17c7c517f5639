#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace kestrel {

// The limits of an Excel 97-2003 sheet and cell.
inline constexpr int kBiff8MaxRows = 65536;
inline constexpr int kBiff8MaxColumns = 256;
inline constexpr int kBiff8MaxCellChars = 32767;

// The "Workbook" stream of an Excel 97-2003 workbook (BIFF8) with one worksheet. Row i of
// `rows` becomes sheet row i + 1, its texts the cells from column A on; every non-empty
// text is a text cell through the shared string table, empty texts leave their cell empty.
// Texts are stored as Unicode, so any script survives. Returns an empty array and sets
// *error when the rows do not fit a sheet (more than 65536 rows or 256 columns). Texts
// longer than a cell can hold are cut at kBiff8MaxCellChars; a sheet name is cut at 31.
QByteArray buildBiff8Workbook(const QString &sheetName, const std::vector<QStringList> &rows,
                              QString *error = nullptr);

} // namespace kestrel
