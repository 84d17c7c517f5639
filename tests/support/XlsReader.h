#pragma once

#include <QString>
#include <QStringList>
#include <freexl.h>
#include <vector>

// What an independent reader (FreeXL) finds in an .xls file: the sheet names and the texts
// of the first sheet's cells, empty for a cell without a value.
struct XlsContents
{
    int openStatus = FREEXL_OK;
    unsigned biffVersion = 0;
    QStringList sheets;
    std::vector<QStringList> rows;
    QString problem; // first cell that was not a text or blank, or a failed call
};

inline XlsContents readXls(const QString &path)
{
    XlsContents out;
    const void *handle = nullptr;
    out.openStatus = freexl_open(path.toLocal8Bit().constData(), &handle);
    if (out.openStatus != FREEXL_OK)
        return out;
    unsigned count = 0;
    freexl_get_info(handle, FREEXL_BIFF_VERSION, &out.biffVersion);
    freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count);
    for (unsigned i = 0; i < count; ++i) {
        const char *name = nullptr;
        freexl_get_worksheet_name(handle, static_cast<unsigned short>(i), &name);
        out.sheets.append(QString::fromUtf8(name));
    }
    unsigned rows = 0;
    unsigned short columns = 0;
    if (count == 0 || freexl_select_active_worksheet(handle, 0) != FREEXL_OK ||
        freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK) {
        out.problem = QStringLiteral("no sheet");
        freexl_close(handle);
        return out;
    }
    for (unsigned r = 0; r < rows; ++r) {
        QStringList row;
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue value;
            if (freexl_get_cell_value(handle, r, c, &value) != FREEXL_OK) {
                out.problem = QStringLiteral("cell %1,%2 unreadable").arg(r).arg(c);
                row.append(QString());
                continue;
            }
            if (value.type == FREEXL_CELL_SST_TEXT || value.type == FREEXL_CELL_TEXT) {
                row.append(QString::fromUtf8(value.value.text_value));
            } else {
                if (value.type != FREEXL_CELL_NULL && out.problem.isEmpty())
                    out.problem = QStringLiteral("cell %1,%2 of type %3").arg(r).arg(c).arg(value.type);
                row.append(QString());
            }
        }
        out.rows.push_back(row);
    }
    freexl_close(handle);
    return out;
}
