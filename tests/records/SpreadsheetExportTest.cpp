/*
 * Exports day tables as .xls workbooks and reads them back to compare every cell. exportRows turns
 * a grid into rows of text, SaveAsExcelFile or exportWorkbook writes them, readXls reads the file,
 * and expectSheet compares the result with rows that gridRows collects on its own. The compound
 * file around the workbook is tested separately by following its sector chains by hand. The
 * remaining tests cover the choice of folder, failed writes, the message texts and the limit on
 * rows.
 */
#include "records/SpreadsheetExport.h"

#include "records/Biff8Workbook.h"
#include "records/CompoundFile.h"
#include "support/GuiWait.h"
#include "support/XlsReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace kestrel;

namespace {

// A full day with readings in most slots, some empty ones, some Cyrillic text and repeats.
DayGrid sampleDay()
{
    // The values follow from the row number, so a shifted row shows up. Row 46 gets "206.6",
    // "031.1" and "27.46"; rows 3, 10, 17 and so on keep only their time. The leading zero in
    // column 2 would be lost if a cell were stored as a number.
    DayGrid day;
    prepareDayTable(day);
    for (int r = 1; r < kDayRows; ++r) {
        if (r % 7 == 3)
            continue; // no reading in this slot
        day.setCell(1, r, QStringLiteral("%1.%2").arg(200 + r % 40).arg(r % 10));
        day.setCell(2, r,
                    r % 11 == 0 ? QStringLiteral("NA") : QStringLiteral("0%1.%2").arg(30 + r % 9).arg(r % 3));
        if (r % 5 != 0)
            day.setCell(3, r, QStringLiteral("%1.%2").arg(27 + r % 2).arg(r % 100, 2, 10, QLatin1Char('0')));
    }
    // Row 100 is not one of the skipped ones (100 % 7 = 2), so this replaces the "031.1" set in
    // the loop.
    day.setCell(2, 100, QStringLiteral("отсутствует"));
    return day;
}

// The header, then rows first to last inclusive; with last below first, the header alone. The
// header is always taken from four columns, even for a grid that has only two, while the other
// rows follow the grid's own width.
std::vector<QStringList> gridRows(const DayGrid &grid, int first, int last)
{
    std::vector<QStringList> rows;
    QStringList header;
    for (int c = 0; c < 4; ++c)
        header.append(grid.cell(c, 0));
    rows.push_back(header);
    for (int r = first; r <= last; ++r) {
        QStringList row;
        for (int c = 0; c < grid.columnCount(); ++c)
            row.append(grid.cell(c, r));
        rows.push_back(row);
    }
    return rows;
}

void expectSheet(const XlsContents &xls, const std::vector<QStringList> &expected, const char *what)
{
    // A fatal assertion leaves only this helper, not the test that called it, so the caller goes
    // on with its next check.
    ASSERT_EQ(xls.openStatus, FREEXL_OK) << what;
    EXPECT_EQ(xls.biffVersion, 8u) << what;
    EXPECT_TRUE(xls.problem.isEmpty()) << what << ": " << xls.problem.toStdString();
    // The reader's sheet ends at the last row that holds a value.
    std::size_t lastFilled = 0;
    // Ends one past the last row with a text in it: if only the first three of five rows hold
    // something, it is 3. Empty rows further up still count.
    for (std::size_t r = 0; r < expected.size(); ++r) {
        for (const QString &t : expected[r]) {
            if (!t.isEmpty())
                lastFilled = r + 1;
        }
    }
    ASSERT_EQ(xls.rows.size(), lastFilled) << what;
    for (std::size_t r = 0; r < lastFilled; ++r) {
        for (qsizetype c = 0; c < expected[r].size(); ++c) {
            // The reader may give a row fewer cells than were written; a cell it leaves out counts
            // as empty.
            const QString got = c < xls.rows[r].size() ? xls.rows[r][c] : QString();
            ASSERT_EQ(got, expected[r][c]) << what << ": sheet row " << r + 1 << " column " << c + 1;
        }
    }
}

class SpreadsheetExport : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Built afresh for each test, because GoogleTest makes a new fixture object every time.
    const DayGrid day = sampleDay();
    QString file(const QString &name) const { return dir.filePath(name); }
};

} // namespace

TEST_F(SpreadsheetExport, AFullDayReadsBackCellForCell)
{
    const auto rows = exportRows(day, 1, 1); // one row selected: the whole day
    // The header, 24 * 60 * 4 = 5760 slots of 15 seconds, and the closing 24:00:00.
    ASSERT_EQ(rows.size(), 5762u);
    ASSERT_TRUE(SaveAsExcelFile(rows, file(QStringLiteral("151226.xls")), QStringLiteral("151226")));
    const XlsContents xls = readXls(file(QStringLiteral("151226.xls")));
    EXPECT_EQ(xls.sheets, QStringList{QStringLiteral("Архив за 151226")});
    expectSheet(xls, gridRows(day, 1, 5761), "full day");
    ASSERT_GE(xls.rows.size(), 101u);
    EXPECT_EQ(xls.rows[0][1], QStringLiteral("Напряжение сети"));
    // The header takes index 0, so sheet indices equal grid rows and the row numbers of sampleDay
    // can be used as they are.
    EXPECT_EQ(xls.rows[100][2], QStringLiteral("отсутствует"));
    EXPECT_TRUE(xls.rows[3][1].isEmpty()); // a slot without a reading
    EXPECT_EQ(xls.rows[5761][0], QStringLiteral("24:00:00"));
}

TEST_F(SpreadsheetExport, SelectedRangesAndSmallSheetsReadBack)
{
    DayGrid headerOnly(4, 1);
    setDayHeaders(headerOnly);
    DayGrid oddShape(2, 4); // a day file of another shape: two columns
    oddShape.setCell(0, 0, QStringLiteral("Время"));
    oddShape.setCell(0, 1, QStringLiteral("00:00:00"));
    // A letter outside both Latin-1 and the Windows Cyrillic code page, so it survives only if the
    // text is stored as UTF-16. Row 2 stays blank to leave a gap inside the sheet.
    oddShape.setCell(1, 3, QStringLiteral("Ω"));
    // Equal ends mean the whole table, which is why selecting 3 to 3 expects rows 1 to 3. In a
    // real range both ends count: 10 to 20 gives 11 rows and the header.
    const struct
    {
        const char *what;
        const DayGrid *grid;
        int first, last;
        std::vector<QStringList> expected;
    } cases[] = {
        {"rows 10-20", &day, 10, 20, gridRows(day, 10, 20)},
        {"reversed selection: header alone", &day, 20, 10, gridRows(day, 20, 10)},
        {"header row alone", &headerOnly, 1, 1, gridRows(headerOnly, 1, 0)},
        {"two columns", &oddShape, 3, 3, gridRows(oddShape, 1, 3)},
    };
    for (const auto &c : cases) {
        const auto rows = exportRows(*c.grid, c.first, c.last);
        ASSERT_EQ(rows, c.expected) << c.what;
        // The same name for each case, so every export after the first also has to replace an
        // older file.
        const QString path = file(QStringLiteral("range.xls"));
        ASSERT_TRUE(SaveAsExcelFile(rows, path, QStringLiteral("010203"))) << c.what;
        const XlsContents xls = readXls(path);
        EXPECT_EQ(xls.sheets, QStringList{QStringLiteral("Архив за 010203")}) << c.what;
        expectSheet(xls, c.expected, c.what);
    }
}

TEST_F(SpreadsheetExport, LongAndManyTextsCrossRecordBoundaries)
{
    // Texts longer than one record, of both widths, and enough of them that the string
    // table and the sheet need many records and the file many allocation-table sectors.
    // (FreeXL reads a text continued over at most two records; longer ones are read back
    // by LibreOffice in tests/office.)
    std::vector<QStringList> rows;
    rows.push_back({QStringLiteral("Ж").repeated(8000), QStringLiteral("x").repeated(8000)});
    // Every text here is different, so the shared string table cannot merge them and has to hold
    // 60000 entries from this loop.
    for (int r = 0; r < 30000; ++r)
        rows.push_back({QStringLiteral("строка %1").arg(r), QString(), QStringLiteral("r%1").arg(r * 7919)});
    // Both texts take 8214 bytes, 4107 letters of two bytes and 8214 of one, just under the 8224
    // bytes a BIFF8 record can hold.
    rows.push_back({QStringLiteral("Щ").repeated(4107), QStringLiteral("z").repeated(8214)});
    const QString path = file(QStringLiteral("big.xls"));
    ASSERT_TRUE(SaveAsExcelFile(rows, path, QStringLiteral("311299")));
    expectSheet(readXls(path), rows, "big");
}

TEST(CompoundFileTest, StreamsOfAnySizeGetAConsistentAllocationTable)
{
    // 109 allocation-table sectors cover about 7 MB; beyond that the index needs its own sectors.
    for (const qsizetype size :
         {qsizetype(0), qsizetype(4096), qsizetype(100000), qsizetype(8 * 1024 * 1024)}) {
        QByteArray stream(size, '\0');
        // The i / 512 term makes sectors differ. With i * 31 alone each sector would be the same,
        // since 512 * 31 = 15872 is a multiple of 256, and sectors in the wrong order would go
        // unnoticed.
        for (qsizetype i = 0; i < size; ++i)
            stream[i] = char(i * 31 + i / 512);
        const QByteArray file = compoundFileWithStream(QStringLiteral("Workbook"), stream);
        ASSERT_EQ(file.size() % 512, 0);
        // Follow the stream's chain through the allocation table the way a reader does.
        auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(file.constData() + at); };
        // The header holds the number of allocation-table sectors and the places of the first 109.
        // Sector n starts at byte 512 + n * 512, because the header fills the first 512 bytes.
        const quint32 fatSectors = u32(0x2C);
        std::vector<quint32> fatSectorList;
        for (quint32 i = 0; i < std::min<quint32>(fatSectors, 109); ++i)
            fatSectorList.push_back(u32(0x4C + 4 * i));
        // Further places are in index sectors of 127 entries each, whose last four bytes name the
        // next index sector. The 8 MB stream needs this: its 16384 sectors alone take 128
        // allocation-table sectors.
        for (quint32 d = u32(0x44), n = 0; n < u32(0x48); ++n) {
            for (int i = 0; i < 127 && fatSectorList.size() < fatSectors; ++i)
                fatSectorList.push_back(u32(512 + qsizetype(d) * 512 + 4 * i));
            d = u32(512 + qsizetype(d) * 512 + 508);
        }
        ASSERT_EQ(fatSectorList.size(), fatSectors) << size;
        auto next = [&](quint32 s) {
            // A sector of the table holds 128 entries of four bytes. The entry of sector 300 is
            // number 44 in the third one: 300 / 128 = 2, remainder 44.
            return u32(512 + qsizetype(fatSectorList[s / 128]) * 512 + 4 * (s % 128));
        };
        // Directory entries are 128 bytes long and the first is the root, so the stream's entry is
        // the second.
        const qsizetype dir = 512 + qsizetype(u32(0x30)) * 512 + 128;
        EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t *>(file.constData() + dir), 8),
                  QStringLiteral("Workbook"));
        const quint32 streamSize = u32(dir + 0x78);
        // The format keeps streams shorter than 4096 bytes in a separate small-sector area. Here
        // the empty stream is padded to 4096 instead, so its chain runs through ordinary sectors.
        EXPECT_EQ(streamSize, quint32(std::max<qsizetype>(size, 4096)));
        QByteArray back;
        for (quint32 s = u32(dir + 0x74); s != 0xFFFFFFFE; s = next(s)) {
            // Also ends the loop if the chain runs in a circle.
            ASSERT_LT(back.size(), streamSize) << "chain longer than the stream";
            back.append(file.mid(512 + qsizetype(s) * 512, 512));
        }
        // The chain gives whole sectors: 100000 bytes come back as 196 * 512 = 100352, and the
        // last 352 are cut off.
        back.truncate(streamSize);
        EXPECT_EQ(back.left(size), stream) << size;
        EXPECT_EQ(back.mid(size), QByteArray(back.size() - size, '\0')) << size;
    }
}

TEST_F(SpreadsheetExport, FallsBackToTheWorkingDirectoryAndFailsWithoutAPartialFile)
{
    // Nobody, root included, can create files in /proc: the folder an installed program
    // lives in (/usr/bin) behaves the same way for a user.
    const QString unwritable = QStringLiteral("/proc");
    ASSERT_TRUE(QFileInfo(unwritable).isDir());
    const QString program = file(QStringLiteral("bin"));
    const QString work = file(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(program) && QDir().mkpath(work));
    const auto rows = exportRows(day, 1, 1);
    const QString name = QStringLiteral("151226.xls");

    // The program's folder is tried first, and the working directory is used only when that fails.
    ExportOutcome o = exportWorkbook(rows, QStringLiteral("151226"), program, work);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.path, QDir(program).absoluteFilePath(name));

    o = exportWorkbook(rows, QStringLiteral("151226"), unwritable, work);
    EXPECT_TRUE(o.ok) << o.error.toStdString();
    EXPECT_EQ(o.path, QDir(work).absoluteFilePath(name));
    EXPECT_EQ(readXls(o.path).sheets, QStringList{QStringLiteral("Архив за 151226")});

    o = exportWorkbook(rows, QStringLiteral("151226"), unwritable, unwritable);
    EXPECT_FALSE(o.ok);
    EXPECT_FALSE(o.error.isEmpty());
    // Hidden names are listed as well, to catch a temporary file left by the failed attempt.
    EXPECT_EQ(QDir(unwritable).entryList({QStringLiteral("*151226*")}, QDir::Files | QDir::Hidden),
              QStringList());

    // A failed write leaves an older export of that name as it was.
    const QByteArray before = readFile(o.path = QDir(work).absoluteFilePath(name));
    // One row too many makes the export fail although the working directory can be written. The
    // file from the second export is still there and has to keep its bytes.
    o = exportWorkbook(std::vector<QStringList>(kBiff8MaxRows + 1, QStringList{QStringLiteral("a")}),
                       QStringLiteral("151226"), unwritable, work);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(readFile(QDir(work).absoluteFilePath(name)), before);
    EXPECT_EQ(QDir(work).entryList(QDir::Files | QDir::Hidden), QStringList{name});
}

TEST(SpreadsheetExportTexts, MessagesAndSheetNameFollowThePickedDate)
{
    EXPECT_EQ(exportDoneText(QDate(2003, 12, 14)), QStringLiteral("Архив за 14.12.2003 сохранен!"));
    EXPECT_EQ(exportSheetName(QStringLiteral("141203")), QStringLiteral("Архив за 141203"));
    EXPECT_EQ(kExportFailedText, QStringLiteral("Ошибка! Архив не сохранен!"));
}

TEST(SpreadsheetExportTexts, RowsBeyondASheetAreRefused)
{
    std::vector<QStringList> rows(kBiff8MaxRows + 1, QStringList{QStringLiteral("a")});
    QString error;
    // An empty result is how the builder reports failure; the error text names the limit.
    EXPECT_TRUE(buildBiff8Workbook(QStringLiteral("s"), rows, &error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("65536"))) << error.toStdString();
}
