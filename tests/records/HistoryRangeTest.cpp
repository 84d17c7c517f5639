/*
 * Checks the steps that cut a time range out of a day table: parseRangeTime() turns text into
 * seconds, rangeRow() turns seconds into a row, and copyRange() copies the rows from start to end,
 * both included, under the header of the target. Rows stand 15 s apart with row 0 as the header,
 * so a time maps to seconds / 15 + 1, rounded down. Times beyond the day are accepted and lead to
 * rows the source does not have.
 */
#include "records/HistoryRange.h"

#include <gtest/gtest.h>

using namespace kestrel;

// Each group is only multiplied and added, never checked against 59 or 23: 99:99:99 gives 356400 +
// 5940 + 99 = 362439. A blank before a digit counts as padding, so " 0: 1: 2" is 62.
TEST(HistoryRange, TimeFieldsReadAsSecondsWithoutRangeLimits)
{
    const struct
    {
        const char *text;
        int seconds;
    } cases[] = {
        {"00:00:00", 0},      {"23:59:59", 86399}, {"24:00:00", 86400},
        {"12:00:10", 43210},  {"00:90:00", 5400},  {"99:59:59", 359999},
        {"99:99:99", 362439}, {" 5:00:00", 18000}, {" 0: 1: 2", 62},
    };
    for (const auto &c : cases) {
        const RangeTime t = parseRangeTime(QString::fromLatin1(c.text));
        EXPECT_TRUE(t.ok) << c.text << ": " << t.error.toStdString();
        EXPECT_EQ(t.seconds, c.seconds) << c.text;
    }
}

// Blanks are accepted before a digit but not after it or alone. Text that is too short behaves as
// if filled up with blanks, so "00:00:0" fails on the group "0 ", and the error quotes the group
// with its blanks.
TEST(HistoryRange, AGroupThatIsNotAWholeNumberIsAConversionError)
{
    const struct
    {
        const char *text;
        const char *group; // the group the error names
    } cases[] = {
        {"  :00:00", "  "},                                        // an empty position
        {"5 :00:00", "5 "},                                        // a blank after a digit
        {"00:4 :00", "4 "}, {"00:00:  ", "  "}, {"00:00:0", "0 "}, // cut short
        {"", "  "},         {"0x:00:00", "0x"},
    };
    for (const auto &c : cases) {
        const RangeTime t = parseRangeTime(QString::fromLatin1(c.text));
        EXPECT_FALSE(t.ok) << c.text;
        EXPECT_TRUE(t.error.contains(QStringLiteral("«%1»").arg(QLatin1String(c.group))))
            << t.error.toStdString();
        EXPECT_TRUE(t.error.contains(QStringLiteral("не является целым числом"))) << t.error.toStdString();
    }
}

namespace {

// A day table whose cells name their place, so every copied cell can be traced back.
DayGrid tracedDay()
{
    DayGrid day;
    prepareDayTable(day);
    // Starts at 1 in both directions to keep the headers in row 0 and the time labels in column 0
    // that prepareDayTable() set.
    for (int r = 1; r < kDayRows; ++r) {
        for (int c = 1; c < kDayColumns; ++c)
            day.setCell(c, r, QStringLiteral("%1/%2").arg(c).arg(r));
    }
    return day;
}

} // namespace

TEST(HistoryRange, RangesCopyTheRowsOfTheLastMarkAtOrBeforeEachTime)
{
    const DayGrid day = tracedDay();
    const struct
    {
        const char *start, *end;
        int rows;          // copied rows, the header not counted
        const char *first; // label of the first copied row
        const char *last;  // label of the last copied row ("" for an empty row)
    } cases[] = {
        {"00:00:00", "23:59:59", 5760, "00:00:00", "23:59:45"},
        {"00:00:00", "24:00:00", 5761, "00:00:00", "24:00:00"},
        {"12:00:10", "12:01:00", 5, "12:00:00", "12:01:00"},
        {"12:00:00", "12:00:00", 1, "12:00:00", "12:00:00"},
        {"12:00:00", "11:59:59", 0, nullptr, nullptr},
        {"12:00:00", "01:00:00", 0, nullptr, nullptr},
        {"00:90:00", "00:90:14", 1, "01:30:00", "01:30:00"},
        {"23:59:45", "99:59:59", 24000 - 5760 + 1, "23:59:45", ""},
    };
    for (const auto &c : cases) {
        // For 12:00:10 this is 43210 / 15 + 1 = 2881, the row labelled 12:00:00; 12:01:00 gives
        // 2885, so five rows are copied.
        const int startRow = rangeRow(parseRangeTime(QString::fromLatin1(c.start)).seconds);
        const int endRow = rangeRow(parseRangeTime(QString::fromLatin1(c.end)).seconds);
        DayGrid range(kDayColumns, 2);
        setDayHeaders(range);
        // The target begins with an old row, which must be overwritten, or dropped when the end
        // lies before the start and only the header remains.
        range.setCell(0, 1, QStringLiteral("left over"));
        copyRange(day, startRow, endRow, range);
        ASSERT_EQ(range.rowCount(), c.rows + 1) << c.start << "-" << c.end;
        EXPECT_EQ(range.cell(0, 0), QStringLiteral("Дата/Время"));
        EXPECT_EQ(range.cell(3, 0), QStringLiteral("Напряжение батарей"));
        if (c.rows == 0)
            continue;
        EXPECT_EQ(range.cell(0, 1), QString::fromLatin1(c.first)) << c.start;
        EXPECT_EQ(range.cell(0, c.rows), QString::fromLatin1(c.last)) << c.end;
        for (int r = 1; r <= c.rows; ++r) {
            // Copied row 1 comes from startRow itself. In the last case the source row runs past
            // the day's end, where both cells must read as empty.
            const int source = startRow + r - 1;
            for (int col = 0; col < kDayColumns; ++col)
                ASSERT_EQ(range.cell(col, r), day.cell(col, source))
                    << c.start << " row " << r << " col " << col;
        }
    }
}

TEST(HistoryRange, RowsPastTheEndOfTheSourceAreEmptyInEveryColumn)
{
    const DayGrid day = tracedDay();
    DayGrid range(kDayColumns, 2);
    const int start = rangeRow(parseRangeTime(u"00:00:00").seconds);
    const int end = rangeRow(parseRangeTime(u"99:59:59").seconds);
    EXPECT_EQ(end, 24000);
    copyRange(day, start, end, range);
    ASSERT_EQ(range.rowCount(), 24001);
    // 24:00:00 is the last row of the source; from 5762 on there is nothing to copy, yet the
    // target still grows to row 24000.
    EXPECT_EQ(range.cell(0, 5761), QStringLiteral("24:00:00"));
    EXPECT_EQ(range.cell(3, 5761), QStringLiteral("3/5761"));
    for (int r = 5762; r <= 24000; ++r) {
        for (int c = 0; c < kDayColumns; ++c)
            ASSERT_TRUE(range.cell(c, r).isEmpty()) << r << "," << c;
    }
}
