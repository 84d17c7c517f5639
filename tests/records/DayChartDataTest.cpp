/*
 * Checks how the text cells of a day table turn into chart points. readingValue() and labelHours()
 * parse a cell and report by their result whether it held a number; chartRuns() then builds, for
 * one column, lists of points with hours on x and the reading on y, starting a new list after a
 * gap.
 */
#include "records/DayChartData.h"

#include <gtest/gtest.h>

using namespace kestrel;

TEST(DayChartData, LabelsAndReadingsReadAsNumbersOrNotAtAll)
{
    const struct
    {
        const char *text;
        bool ok;
        double value;
    } readings[] = {
        {"230.4", true, 230.4}, {"027,65", true, 27.65}, {" 13.5", true, 13.5},
        {"-1", true, -1},       {"", false, 0},          {"NA", false, 0},
        {"12a", false, 0},      {"1.2.3", false, 0},     {"  ", false, 0},
    };
    for (const auto &c : readings) {
        double v = 0;
        EXPECT_EQ(readingValue(QString::fromLatin1(c.text), &v), c.ok) << c.text;
        // The output is compared only after a success; what a failed call leaves in it is not part
        // of the check.
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_FALSE(readingValue(QStringLiteral("отсутствует"), nullptr));

    const struct
    {
        const char *label;
        bool ok;
        double hours;
    } labels[] = {
        {"00:00:00", true, 0},           {"12:30:00", true, 12.5}, {"24:00:00", true, 24},
        {"00:00:15", true, 15 / 3600.0}, {"", false, 0},           {"1:00:00", false, 0},
        {"ab:00:00", false, 0},
    };
    for (const auto &c : labels) {
        double h = 0;
        EXPECT_EQ(labelHours(QString::fromLatin1(c.label), &h), c.ok) << c.label;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(h, c.hours) << c.label;
        }
    }
}

TEST(DayChartData, RunsBreakAtEveryCellWithoutANumber)
{
    DayGrid day;
    prepareDayTable(day);
    // Rows 10-12 and 14 hold readings, 13 is "NA", 20 stands alone, the last row too.
    for (int r : {10, 11, 12, 14, 20, 5761})
        day.setCell(1, r, QStringLiteral("22%1.5").arg(r % 10));
    day.setCell(1, 13, QStringLiteral("NA"));
    const std::vector<ChartRun> runs = chartRuns(day, 1);
    ASSERT_EQ(runs.size(), 4u);
    const std::vector<std::size_t> sizes{runs[0].size(), runs[1].size(), runs[2].size(), runs[3].size()};
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 1, 1, 1}));
    // Row 10 is nine 15-second steps after midnight, 135 seconds or 0.0375 hours, and its reading
    // is "220.5" because 10 % 10 is 0.
    EXPECT_DOUBLE_EQ(runs[0][0].x(), 9 * 15 / 3600.0);
    EXPECT_DOUBLE_EQ(runs[0][0].y(), 220.5);
    EXPECT_DOUBLE_EQ(runs[3][0].x(), 24.0);
    EXPECT_TRUE(chartRuns(day, 2).empty());

    // A range grid: rows past the end of the day have no label and take no points.
    DayGrid range(4, 4);
    range.setCell(0, 1, QStringLiteral("23:59:45"));
    range.setCell(1, 1, QStringLiteral("230"));
    range.setCell(1, 2, QStringLiteral("231")); // no label
    range.setCell(0, 3, QStringLiteral("24:00:00"));
    range.setCell(1, 3, QStringLiteral("232"));
    // The unlabelled row 2 does more than drop its own point: it parts rows 1 and 3 into two runs
    // of one point each.
    EXPECT_EQ(chartRuns(range, 1).size(), 2u);
}
