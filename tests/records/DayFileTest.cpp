/*
 * Checks the day file on disk in both directions: the exact bytes that SaveDay() writes and what
 * LoadDay() makes of good, odd and broken files. The format is plain lines, first the column
 * count, then the row count, then the cells column by column in Windows-1251. The tests share a
 * fixture that gives each one an empty temporary directory and a grid filled with another day's
 * text, so that leftovers of an earlier grid show up after a load.
 */
#include "records/DayFile.h"

#include "common/Cp1251.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrel;

namespace {

class DayFileTest : public ::testing::Test
{
protected:
    QString path(const QString &name = QStringLiteral("140326")) const
    {
        return QDir(dir.path()).filePath(name);
    }

    void writeBytes(const QByteArray &bytes, const QString &name = QStringLiteral("140326")) const
    {
        // ASSERT_* returns from the enclosing function, which must therefore be void; a failure
        // here ends the helper, not the calling test.
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    static QByteArray readBytes(const QString &p)
    {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A grid holding another day, to see that nothing of it survives a load.
    static DayGrid otherDay()
    {
        // On top of the headers and labels, every seventh row from 1 gets a text, spread over the
        // reading columns by r % 3: row 1 goes to column 2, row 8 to column 3, row 15 to column 1.
        // Later checks of cell(2, 1) rely on the first of these.
        DayGrid g;
        prepareDayTable(g);
        for (int r = 1; r < kDayRows; r += 7)
            g.setCell(1 + r % 3, r, QStringLiteral("старое"));
        return g;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(DayFileTest, EmptyDayIsByteForByteTheDayFileFormat)
{
    DayGrid grid;
    prepareDayTable(grid);
    ASSERT_TRUE(SaveDay(path(), grid));
    const QByteArray bytes = readBytes(path());

    // Two count lines and 4 x 5762 cell lines make 23050 lines; 46100 bytes of line ends, 5761
    // labels of 8 characters, 54 header characters and 5 digits of counts add up to 92247.
    EXPECT_EQ(bytes.size(), 92247);
    EXPECT_EQ(bytes, formatDay(grid));
    EXPECT_EQ(bytes.count("\r\n"), 23050);
    EXPECT_EQ(bytes.count('\n'), 23050); // no bare LF
    EXPECT_TRUE(bytes.endsWith("\r\n"));

    const QList<QByteArray> lines = bytes.split('\n'); // lines[i] is line i + 1, with its CR
    EXPECT_EQ(lines[0], "4\r");
    EXPECT_EQ(lines[1], "5762\r");
    EXPECT_EQ(lines[2], "\xC4\xE0\xF2\xE0/\xC2\xF0\xE5\xEC\xFF\r"); // "Дата/Время" in Windows-1251
    // The cell at row r of column c is lines[2 + c * 5762 + r], so the last label, row 5761 of
    // column 0, is at 5763.
    EXPECT_EQ(lines[3], "00:00:00\r");
    EXPECT_EQ(lines[5763], "24:00:00\r");
    EXPECT_EQ(lines[5764], toCp1251(QStringLiteral("Напряжение сети")) + "\r");
    EXPECT_EQ(lines[5765], "\r"); // the mains reading at 00:00:00, empty
}

TEST_F(DayFileTest, SaveThenLoadReproducesEveryCellOverAnotherDay)
{
    DayGrid saved;
    prepareDayTable(saved);
    saved.setCell(1, 1, "230.4");
    saved.setCell(2, 2, "NA");
    saved.setCell(3, 3, QStringLiteral("отсутствует"));
    saved.setCell(1, kDayRows - 1, "229,5");
    ASSERT_TRUE(SaveDay(path(), saved));

    DayGrid loaded = otherDay();
    ASSERT_EQ(LoadDay(path(), loaded), LoadStatus::Ok);
    ASSERT_EQ(loaded.columnCount(), saved.columnCount());
    ASSERT_EQ(loaded.rowCount(), saved.rowCount());
    for (int c = 0; c < saved.columnCount(); ++c) {
        for (int r = 0; r < saved.rowCount(); ++r)
            ASSERT_EQ(loaded.cell(c, r), saved.cell(c, r)) << c << "," << r;
    }
}

TEST_F(DayFileTest, SaveReplacesAnOlderFileWhole)
{
    // The old file is far longer than the 11 bytes written next, so a save that only overwrote the
    // start would leave a tail of x.
    writeBytes(QByteArray(200000, 'x'));
    DayGrid grid(1, 2);
    grid.setCell(0, 1, "a");
    ASSERT_TRUE(SaveDay(path(), grid));
    EXPECT_EQ(readBytes(path()), QByteArray("1\r\n2\r\n\r\na\r\n"));
}

TEST_F(DayFileTest, SaveIntoAMissingDirectoryFailsWithAReason)
{
    QString error;
    EXPECT_FALSE(SaveDay(QDir(dir.path()).filePath("gone/140326"), DayGrid(), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(DayFileTest, LoadStatusesAndShapes)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
        LoadStatus status;
        int columns; // shape afterwards; for statuses that leave the grid alone, its old shape
        int rows;
        QStringList cells; // column by column, for loaded grids
    } cases[] = {
        {"letters", "x\r\n", LoadStatus::BadHeader, 4, 5762, {}},
        {"empty file", "", LoadStatus::BadHeader, 4, 5762, {}},
        {"row count missing", "4\r\n", LoadStatus::BadHeader, 4, 5762, {}},
        {"digits then letters", "4x\r\n5762\r\n", LoadStatus::BadHeader, 4, 5762, {}},
        {"negative", "-4\r\n5762\r\n", LoadStatus::BadHeader, 4, 5762, {}},
        {"zero", "0\r\n5762\r\n", LoadStatus::BadHeader, 4, 5762, {}},
        {"too many columns", "65\r\n1\r\n", LoadStatus::TooLarge, 4, 5762, {}},
        {"too many rows", "1\r\n200001\r\n", LoadStatus::TooLarge, 4, 5762, {}},
        {"too many cells", "64\r\n200000\r\n", LoadStatus::TooLarge, 4, 5762, {}},
        {"number beyond any int", "99999999999999999999\r\n1\r\n", LoadStatus::TooLarge, 4, 5762, {}},
        {"blank lines and blanks before counts, rest of line ignored",
         "\r\n  2 junk\r\n\r\n\t1\r\nx\r\ny\r\n",
         LoadStatus::Ok,
         2,
         1,
         {"x", "y"}},
        {"extra lines ignored", "1\r\n2\r\na\r\nb\r\nextra\r\n", LoadStatus::Ok, 1, 2, {"a", "b"}},
        {"bare LF line ends",
         "1\n3\n\xEF\xF0\xE8\n\nz\n",
         LoadStatus::Ok,
         1,
         3,
         {QStringLiteral("при"), "", "z"}},
        {"last line without its end", "1\r\n2\r\na\r\nb", LoadStatus::Ok, 1, 2, {"a", "b"}},
        {"ends early", "2\r\n2\r\na\r\nb\r\nc\r\n", LoadStatus::Truncated, 2, 2, {"a", "b", "c", ""}},
        {"only the counts", "2\r\n2\r\n", LoadStatus::Truncated, 2, 2, {"", "", "", ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(c.bytes);
        DayGrid grid = otherDay();
        // Truncated still replaces the grid: it takes the shape from the counts, and the cells the
        // file did not reach are empty.
        ASSERT_EQ(LoadDay(path(), grid), c.status);
        ASSERT_EQ(grid.columnCount(), c.columns);
        ASSERT_EQ(grid.rowCount(), c.rows);
        // A case without cells is one whose counts were refused; the text that otherDay() put at
        // cell(2, 1) must still be there.
        if (c.cells.isEmpty()) {
            EXPECT_EQ(grid.cell(2, 1), QStringLiteral("старое")) << "grid must be left alone";
            continue;
        }
        // Cells are listed column by column: in a grid of 2 rows, index 2 is column 1, row 0.
        for (int i = 0; i < c.cells.size(); ++i)
            EXPECT_EQ(grid.cell(i / c.rows, i % c.rows), c.cells[i]) << "cell " << i;
    }
}

TEST_F(DayFileTest, MissingAndOversizedFilesLeaveTheGridAlone)
{
    DayGrid grid = otherDay();
    EXPECT_EQ(LoadDay(path(), grid), LoadStatus::Missing);

    QFile big(path());
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.write("4\r\n5762\r\n") > 0);
    // The counts are valid, so it is the size, one byte over the limit, that must be refused.
    ASSERT_TRUE(big.resize(kMaxDayFileBytes + 1)); // sparse, so the test stays cheap
    big.close();
    EXPECT_EQ(LoadDay(path(), grid), LoadStatus::TooLarge);
    EXPECT_EQ(grid.cell(2, 1), QStringLiteral("старое"));
}
