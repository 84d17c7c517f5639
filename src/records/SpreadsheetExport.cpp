/*
 * Copies rows of the day grid into string lists and saves them as an Excel workbook.
 * exportWorkbook() picks the folders to try and calls SaveAsExcelFile() for each until one
 * succeeds; that call builds the workbook stream, wraps it in a compound file and replaces the
 * target file. Only exportRows() touches the grid, so the saving works on the copied rows alone.
 */
#include "records/SpreadsheetExport.h"

#include "records/Biff8Workbook.h"
#include "records/CompoundFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace kestrel {

std::vector<QStringList> exportRows(const DayGrid &grid, int firstRow, int lastRow)
{
    if (firstRow == lastRow) {
        firstRow = 1;
        lastRow = grid.rowCount() - 1;
    }
    std::vector<QStringList> rows;
    // The extra one is the header row. Rows 5 to 3 would give -1, which as a size would be a huge
    // number, so it is raised to 0 first.
    rows.reserve(std::size_t(std::max(lastRow - firstRow + 1, 0)) + 1);
    QStringList header;
    for (int c = 0; c < kDayColumns; ++c)
        header.append(grid.cell(c, 0));
    rows.push_back(std::move(header));
    for (int r = firstRow; r <= lastRow; ++r) {
        QStringList row;
        row.reserve(grid.columnCount());
        for (int c = 0; c < grid.columnCount(); ++c)
            row.append(grid.cell(c, r));
        rows.push_back(std::move(row));
    }
    return rows;
}

QString exportSheetName(const QString &dateName)
{
    return QStringLiteral("Архив за ") + dateName;
}

QString exportDoneText(const QDate &date)
{
    return QStringLiteral("Архив за ") + date.toString(QStringLiteral("dd.MM.yyyy")) +
           QStringLiteral(" сохранен!");
}

bool SaveAsExcelFile(const std::vector<QStringList> &rows, const QString &fileName, const QString &dateName,
                     QString *error)
{
    QString buildError;
    const QByteArray workbook = buildBiff8Workbook(exportSheetName(dateName), rows, &buildError);
    // An empty result is the sign that building failed; no file has been touched yet.
    if (workbook.isEmpty()) {
        if (error)
            *error = buildError;
        return false;
    }
    const QByteArray file = compoundFileWithStream(QStringLiteral("Workbook"), workbook);
    QSaveFile out(fileName);
    // The order matters: commit() is reached only when all the bytes were taken, and only commit()
    // replaces the old file.
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size() || !out.commit()) {
        if (error)
            *error = out.errorString();
        out.cancelWriting();
        return false;
    }
    return true;
}

ExportOutcome exportWorkbook(const std::vector<QStringList> &rows, const QString &dateName,
                             const QString &programDir, const QString &workDir)
{
    QStringList folders;
    const QFileInfo program(programDir);
    if (!programDir.isEmpty() && program.isDir() && program.isWritable())
        folders.append(programDir);
    // The working directory is left out when it is the program's folder and that one is already
    // listed, so the same folder is not tried twice.
    if (folders.isEmpty() || QFileInfo(workDir).absoluteFilePath() != program.absoluteFilePath())
        folders.append(workDir);

    ExportOutcome outcome;
    for (const QString &folder : folders) {
        outcome.path = QDir(folder).absoluteFilePath(dateName + QStringLiteral(".xls"));
        outcome.ok = SaveAsExcelFile(rows, outcome.path, dateName, &outcome.error);
        if (outcome.ok) {
            // Drops the message a failed first folder may have left behind.
            outcome.error.clear();
            break;
        }
    }
    return outcome;
}

} // namespace kestrel
