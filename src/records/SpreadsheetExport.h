#pragma once

#include "records/DayGrid.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <vector>

namespace kestrel {

// The rows of the exported sheet: the grid's header row (columns 0 to 3), then grid rows
// firstRow..lastRow with every column of the grid. When firstRow equals lastRow (one row
// selected, the usual state) the whole grid is taken, rows 1 to the last; lastRow below
// firstRow takes no rows.
std::vector<QStringList> exportRows(const DayGrid &grid, int firstRow, int lastRow);

// "Архив за " + the date as "ddmmyy".
QString exportSheetName(const QString &dateName);
// "Архив за dd.mm.yyyy сохранен!"
QString exportDoneText(const QDate &date);
inline const QString kExportFailedText = QStringLiteral("Ошибка! Архив не сохранен!");

// Builds the workbook and writes it as fileName through a temporary file in the same
// folder that replaces fileName only when complete: a failure leaves no partial file and
// an older file of that name untouched. *error says why it failed.
bool SaveAsExcelFile(const std::vector<QStringList> &rows, const QString &fileName, const QString &dateName,
                     QString *error = nullptr);

struct ExportOutcome
{
    bool ok = false;
    QString path;  // where the workbook was written, or last tried
    QString error; // why the last attempt failed
};

// Writes "<dateName>.xls" into the program's folder when that folder is writable, and
// otherwise (or when writing there fails) into the working directory.
ExportOutcome exportWorkbook(const std::vector<QStringList> &rows, const QString &dateName,
                             const QString &programDir, const QString &workDir);

} // namespace kestrel
