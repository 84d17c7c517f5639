/*
 * Keeps a text table in one vector, column after column, and builds the day layout on top of it:
 * headers in row 0, time labels in column 0, readings in the rest. Cell access goes through
 * contains and indexOf, which depend on the stored shape matching the vector's size.
 * prepareDayTable runs the shaping and filling steps in order.
 */
#include "records/DayGrid.h"

#include <QtGlobal>

namespace kestrel {

// m_cells is sized from the clamped members, so both counts must stay declared before it.
DayGrid::DayGrid(int columns, int rows)
    : m_columns(qMax(columns, 0)), m_rows(qMax(rows, 0)),
      m_cells(static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(m_rows))
{
}

void DayGrid::resize(int columns, int rows)
{
    columns = qMax(columns, 0);
    rows = qMax(rows, 0);
    if (columns == m_columns && rows == m_rows)
        return;
    // The row count is the stride: cell (1, 0) sits at index 3 with 3 rows but at 5 with 5, so
    // texts move to a new vector.
    std::vector<QString> cells(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    const int keepColumns = qMin(columns, m_columns);
    const int keepRows = qMin(rows, m_rows);
    for (int c = 0; c < keepColumns; ++c) {
        for (int r = 0; r < keepRows; ++r)
            cells[static_cast<std::size_t>(c) * rows + r] = std::move(m_cells[indexOf(c, r)]);
    }
    // The shape changes only after the loop, because indexOf needs the old m_rows to find the old
    // cells.
    m_cells = std::move(cells);
    m_columns = columns;
    m_rows = rows;
}

const QString &DayGrid::cell(int column, int row) const
{
    // Static because the function returns a reference, which must outlive the call.
    static const QString empty;
    return contains(column, row) ? m_cells[indexOf(column, row)] : empty;
}

void DayGrid::setCell(int column, int row, QString text)
{
    Q_ASSERT_X(contains(column, row), "DayGrid::setCell", "cell outside the grid");
    if (contains(column, row))
        m_cells[indexOf(column, row)] = std::move(text);
}

void DayGrid::clear()
{
    for (QString &c : m_cells)
        c.clear();
}

bool DayGrid::contains(int column, int row) const
{
    return column >= 0 && column < m_columns && row >= 0 && row < m_rows;
}

std::size_t DayGrid::indexOf(int column, int row) const
{
    return static_cast<std::size_t>(column) * static_cast<std::size_t>(m_rows) +
           static_cast<std::size_t>(row);
}

void setDayHeaders(DayGrid &grid)
{
    static const std::array<QString, kDayColumns> headers = {
        QStringLiteral("Дата/Время"), QStringLiteral("Напряжение сети"), QStringLiteral("Температура"),
        QStringLiteral("Напряжение батарей")};
    const int columns = qMin(grid.columnCount(), kDayColumns);
    if (grid.rowCount() == 0)
        return;
    for (int c = 0; c < columns; ++c)
        grid.setCell(c, 0, headers[c]);
}

QString timeLabel(int row)
{
    // Row 242 gives 241 * 15 = 3615 seconds, "01:00:15". Row 0 is clamped to midnight.
    const int seconds = qMax(row - 1, 0) * kSlotSeconds;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void setTimeLabels(DayGrid &grid)
{
    if (grid.columnCount() == 0)
        return;
    for (int r = 1; r < grid.rowCount(); ++r)
        grid.setCell(0, r, timeLabel(r));
}

void prepareDayTable(DayGrid &grid)
{
    grid.resize(kDayColumns, kDayRows);
    // resize keeps the overlapping texts, so old readings must be emptied, and before the headers
    // are set since this empties row 0 too.
    grid.clear();
    setDayHeaders(grid);
    setTimeLabels(grid);
}

void clearReadings(DayGrid &grid)
{
    for (int c = 1; c < grid.columnCount(); ++c) {
        for (int r = 1; r < grid.rowCount(); ++r)
            grid.setCell(c, r, QString());
    }
}

int CurrentSlot(const QTime &t)
{
    // An invalid time counts as midnight. For 12:00:08, (43208 + 7) / 15 gives slot 2881.
    const int seconds = t.isValid() ? t.msecsSinceStartOfDay() / 1000 : 0;
    // 15 is odd, so no whole second lies halfway between two marks: +7 rounds to nearest.
    return (seconds + kSlotSeconds / 2) / kSlotSeconds;
}

QString dayFileName(const QDate &d)
{
    // Capital MM is the month; in Qt formats lowercase mm means minutes.
    return d.toString(QStringLiteral("ddMMyy"));
}

} // namespace kestrel
