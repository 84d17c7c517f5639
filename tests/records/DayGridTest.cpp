/*
 * Checks the in-memory day table and the Qt model that shows it. Row 0 of the grid holds the
 * column headers and column 0 the time labels; slot n, which is n 15-second steps after midnight,
 * has grid row n + 1. DayGridModel leaves the header row out of its rows, so a view row equals the
 * slot and grid row r appears as view row r - 1. The grid is changed directly through grid() and
 * the model is told afterwards.
 */
#include "records/DayGrid.h"

#include "records/DayGridModel.h"

#include <gtest/gtest.h>

using namespace kestrel;

TEST(DayGrid, TimeLabelsCountFifteenSecondMarksFromMidnight)
{
    // A label is (row - 1) x 15 seconds: row 241 gives 3600 seconds, "01:00:00". The last row is
    // midnight at the end of the day and reads "24:00:00", not "00:00:00".
    const struct
    {
        int row;
        const char *label;
    } cases[] = {{1, "00:00:00"},    {2, "00:00:15"},    {5, "00:01:00"},   {241, "01:00:00"},
                 {2881, "12:00:00"}, {5760, "23:59:45"}, {5761, "24:00:00"}};
    for (const auto &c : cases)
        EXPECT_EQ(timeLabel(c.row).toStdString(), c.label) << "row " << c.row;
}

TEST(DayGrid, CurrentSlotIsTheNearestMark)
{
    // Slots count from 0. The halfway point of 7.5 seconds is judged in whole seconds: 7.999 still
    // belongs to slot 0 and 8 begins slot 1. In the last seconds of the day the result is 5760,
    // the closing 24:00:00 mark, rather than slot 0 of the next day.
    const struct
    {
        QTime time;
        int slot;
    } cases[] = {
        {QTime(0, 0, 0), 0},
        {QTime(0, 0, 5), 0},
        {QTime(0, 0, 7, 999), 0},
        {QTime(0, 0, 8), 1},
        {QTime(0, 0, 22), 1},
        {QTime(0, 0, 23), 2},
        {QTime(12, 0, 0), 2880},
        {QTime(23, 59, 52), 5759},
        {QTime(23, 59, 53), 5760},
        {QTime(23, 59, 55), 5760},
        {QTime(23, 59, 59, 999), 5760},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CurrentSlot(c.time), c.slot) << c.time.toString("hh:mm:ss.zzz").toStdString();
}

TEST(DayGrid, DayFileNameIsDayMonthTwoDigitYear)
{
    EXPECT_EQ(dayFileName(QDate(2003, 12, 14)).toStdString(), "141203");
    EXPECT_EQ(dayFileName(QDate(2000, 1, 1)).toStdString(), "010100");
    EXPECT_EQ(dayFileName(QDate(2026, 3, 9)).toStdString(), "090326");
}

TEST(DayGrid, PreparedDayTableHasHeadersLabelsAndNoReadings)
{
    // Starting from another shape with text in it shows that preparing resizes the table and drops
    // old cells.
    DayGrid grid(2, 3);
    grid.setCell(1, 1, "stale");
    prepareDayTable(grid);

    ASSERT_EQ(grid.columnCount(), kDayColumns);
    ASSERT_EQ(grid.rowCount(), kDayRows);
    EXPECT_EQ(grid.cell(0, 0), QStringLiteral("Дата/Время"));
    EXPECT_EQ(grid.cell(1, 0), QStringLiteral("Напряжение сети"));
    EXPECT_EQ(grid.cell(2, 0), QStringLiteral("Температура"));
    EXPECT_EQ(grid.cell(3, 0), QStringLiteral("Напряжение батарей"));
    EXPECT_EQ(grid.cell(0, kDayRows - 1), QStringLiteral("24:00:00"));
    for (int c = 1; c < kDayColumns; ++c) {
        for (int r = 1; r < kDayRows; ++r)
            ASSERT_TRUE(grid.cell(c, r).isEmpty()) << c << "," << r;
    }
}

TEST(DayGrid, ClearReadingsKeepsHeadersAndLabels)
{
    DayGrid grid;
    prepareDayTable(grid);
    grid.setCell(1, 1, "230.4");
    grid.setCell(3, kDayRows - 1, "27.65");
    clearReadings(grid);

    EXPECT_TRUE(grid.cell(1, 1).isEmpty());
    EXPECT_TRUE(grid.cell(3, kDayRows - 1).isEmpty());
    EXPECT_EQ(grid.cell(1, 0), QStringLiteral("Напряжение сети"));
    EXPECT_EQ(grid.cell(0, 1), QStringLiteral("00:00:00"));
}

TEST(DayGrid, ResizeKeepsTheCellsBothShapesShareAndOutsideReadsEmpty)
{
    DayGrid grid(2, 3);
    grid.setCell(0, 0, "a");
    grid.setCell(1, 1, "b");
    grid.setCell(1, 2, "c");
    grid.resize(3, 2);

    EXPECT_EQ(grid.cell(0, 0), QStringLiteral("a"));
    EXPECT_EQ(grid.cell(1, 1), QStringLiteral("b"));
    EXPECT_TRUE(grid.cell(2, 1).isEmpty());
    EXPECT_TRUE(grid.cell(1, 2).isEmpty()); // row 2 no longer exists
    EXPECT_TRUE(grid.cell(-1, 0).isEmpty());
    EXPECT_TRUE(grid.cell(0, 99).isEmpty());
}

TEST(DayGridModel, HeaderRowBecomesTheHeaderAndSlotRowsTheViewRows)
{
    DayGridModel model;
    prepareDayTable(model.grid());
    model.grid().setCell(2, 1, "036.4");
    model.reset();

    EXPECT_EQ(model.rowCount(), kSlotCount);
    EXPECT_EQ(model.columnCount(), kDayColumns);
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Температура"));
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("00:00:00"));
    EXPECT_EQ(model.data(model.index(0, 2)).toString(), QStringLiteral("036.4"));
    EXPECT_EQ(model.data(model.index(kSlotCount - 1, 0)).toString(), QStringLiteral("24:00:00"));
    EXPECT_FALSE(model.flags(model.index(0, 2)) & Qt::ItemIsEditable);
}

TEST(DayGridModel, CellChangeNotifiesTheMatchingViewCell)
{
    DayGridModel model;
    // A default index has row and column -1, so a signal that did not come fails the checks below;
    // headerColumn starts at -1 for the same reason.
    QModelIndex changed;
    int headerColumn = -1;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &from, const QModelIndex &) { changed = from; });
    QObject::connect(&model, &QAbstractItemModel::headerDataChanged,
                     [&](Qt::Orientation, int first, int) { headerColumn = first; });

    model.grid().setCell(3, 10, "27.1");
    model.cellChanged(3, 10);
    EXPECT_EQ(changed.row(), 9);
    EXPECT_EQ(changed.column(), 3);
    EXPECT_EQ(model.data(changed).toString(), QStringLiteral("27.1"));

    // Row 0 is no row of the view, so its change is announced through headerDataChanged.
    model.cellChanged(1, 0);
    EXPECT_EQ(headerColumn, 1);
}
