#pragma once

#include <QDate>
#include <QString>
#include <QTime>
#include <array>
#include <vector>

namespace kestrel {

// A plain text grid: every cell holds text. It backs the live day table and the two
// browsing grids of the history page; row 0 is the header row.
class DayGrid
{
public:
    explicit DayGrid(int columns = 4, int rows = 5762);

    int columnCount() const { return m_columns; }
    int rowCount() const { return m_rows; }

    // Cells that exist in both the old and the new shape keep their text.
    void resize(int columns, int rows);

    // A cell outside the grid reads as empty text; the range copy of the history page
    // relies on that for rows past a grid's end.
    const QString &cell(int column, int row) const;
    // Writing outside the grid is a programming error (asserted, ignored in release builds).
    void setCell(int column, int row, QString text);

    // Empties every cell, the header row included; the shape stays.
    void clear();

private:
    bool contains(int column, int row) const;
    std::size_t indexOf(int column, int row) const;

    int m_columns;
    int m_rows;
    std::vector<QString> m_cells; // column by column, the order of the day file
};

inline constexpr int kDayColumns = 4;
inline constexpr int kDayRows = 5762; // header row + one row per 15-second mark, 00:00:00 to 24:00:00
inline constexpr int kSlotCount = 5761;
inline constexpr int kSlotSeconds = 15;
inline constexpr std::array<int, kDayColumns> kDayColumnWidths = {100, 105, 100, 120};

// Row 0: "Дата/Время", "Напряжение сети", "Температура", "Напряжение батарей".
void setDayHeaders(DayGrid &grid);

// Label of row r (1 and up): the mark (r - 1) * 15 s after midnight as "hh:mm:ss";
// row 5761 is "24:00:00".
QString timeLabel(int row);
// Column 0 of rows 1 to the last row.
void setTimeLabels(DayGrid &grid);

// Shape 4 x 5762, headers and time labels, readings empty.
void prepareDayTable(DayGrid &grid);
// Empties columns 1 and up of rows 1 and up; the headers and the labels stay.
void clearReadings(DayGrid &grid);

// The 15-second mark nearest to t, 0 to 5760 (seconds 0..7 -> 0, 8..22 -> 1,
// 86393..86399 -> 5760). Milliseconds do not count. The slot lives in row slot + 1.
int CurrentSlot(const QTime &t);

// The day file of a date: "ddmmyy", no extension.
QString dayFileName(const QDate &d);

} // namespace kestrel
