// The exported workbook converted by LibreOffice: a second, complete reader of the format
// (it also reads texts continued over many records, which FreeXL does not).
#include "records/Biff8Workbook.h"
#include "records/SpreadsheetExport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace kestrel;

namespace {

// Rows differ in length, since the reader cuts the empty cells at their ends.
struct Sheet
{
    QString name;
    std::vector<QStringList> rows;
};

// Reads the first table of a flat OpenDocument spreadsheet, repeated rows and cells expanded
// (trailing empty ones dropped).
std::vector<Sheet> readFlatOds(const QString &path)
{
    // A file that cannot be opened gives no sheets, which the test catches by the sheet count.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    std::vector<Sheet> sheets;
    QXmlStreamReader xml(&f);
    QStringList row;
    QString cell;
    // Repeat counts stand on the start tag but are used at the end tag, when the text is complete,
    // so they are kept here in between.
    int cellRepeat = 1, rowRepeat = 1, paragraphs = 0;
    bool inParagraph = false;
    // atEnd() is also true after a parse error, so a damaged file yields what was read up to that
    // point.
    while (!xml.atEnd()) {
        xml.readNext();
        const QStringView name = xml.qualifiedName();
        if (xml.isStartElement()) {
            if (name == u"table:table") {
                sheets.push_back({xml.attributes().value(QStringLiteral("table:name")).toString(), {}});
            } else if (name == u"table:table-row") {
                row.clear();
                // A missing attribute converts to 0, which max() turns into a single row; cells
                // and spaces below work the same way.
                rowRepeat =
                    std::max(1, xml.attributes().value(QStringLiteral("table:number-rows-repeated")).toInt());
            } else if (name == u"table:table-cell" || name == u"table:covered-table-cell") {
                cell.clear();
                paragraphs = 0;
                cellRepeat = std::max(
                    1, xml.attributes().value(QStringLiteral("table:number-columns-repeated")).toInt());
            } else if (name == u"text:p") {
                // Line breaks inside a cell come as separate paragraphs: "a" and "b" are joined to
                // "a\nb".
                if (paragraphs++ > 0)
                    cell += QLatin1Char('\n');
                inParagraph = true;
            } else if (name == u"text:s") {
                // OpenDocument collapses runs of spaces, so further ones are written as this
                // element with a count; without it, texts would come back shorter.
                cell += QString(std::max(1, xml.attributes().value(QStringLiteral("text:c")).toInt()),
                                QLatin1Char(' '));
            }
        } else if (xml.isCharacters() && inParagraph) {
            cell += xml.text();
        } else if (xml.isEndElement()) {
            if (name == u"text:p") {
                inParagraph = false;
            } else if (name == u"table:table-cell" || name == u"table:covered-table-cell") {
                // The unused rest of a row can come as one empty cell repeated thousands of times.
                // The cap keeps that small and still exceeds the 256 columns of an .xls sheet;
                // 70000 below does the same for its 65536 rows.
                for (int i = 0; i < std::min(cellRepeat, 300); ++i)
                    row.append(cell);
            } else if (name == u"table:table-row" && !sheets.empty()) {
                while (!row.isEmpty() && row.back().isEmpty())
                    row.removeLast();
                for (int i = 0; i < std::min(rowRepeat, 70000); ++i)
                    sheets.back().rows.push_back(row);
            }
        }
    }
    // Only empty rows at the end go; those in the middle stay, so row numbers still match the
    // export.
    for (Sheet &s : sheets) {
        while (!s.rows.empty() && s.rows.back().isEmpty())
            s.rows.pop_back();
    }
    return sheets;
}

} // namespace

TEST(LibreOfficeReadBack, AConvertedExportHoldsTheSheetAndEveryCell)
{
    QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        soffice = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    if (soffice.isEmpty())
        GTEST_SKIP()
            << "LibreOffice is not installed (package libreoffice-calc-nogui): the exported workbook "
               "is not converted. .ci/run installs it and runs this test.";

    DayGrid day;
    prepareDayTable(day);
    // Fills every other row. Odd multiples of 9, such as 9 and 27, get a word instead of a number
    // in column 2, so both sorts of cell are read back.
    for (int r = 1; r < kDayRows; r += 2) {
        day.setCell(1, r, QStringLiteral("%1.0").arg(215 + r % 20));
        day.setCell(2, r, r % 9 ? QStringLiteral("036.4") : QStringLiteral("отсутствует"));
        day.setCell(3, r, QStringLiteral("27.%1").arg(r % 100));
    }
    std::vector<QStringList> rows = exportRows(day, 1, 1);
    // Texts continued over several records, and one longer than a cell can hold.
    rows.push_back({QStringLiteral("Ж").repeated(12000), QStringLiteral("x").repeated(20000)});
    // Must stay the last row: the expected text is shortened through rows.back() below.
    rows.push_back({QStringLiteral("y").repeated(40000)});

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString xls = dir.filePath(QStringLiteral("151226.xls"));
    ASSERT_TRUE(SaveAsExcelFile(rows, xls, QStringLiteral("151226")));

    QProcess convert;
    convert.setProcessChannelMode(QProcess::MergedChannels);
    // A profile of its own keeps the conversion apart from a LibreOffice the user may have
    // running, and from its settings.
    convert.start(soffice,
                  {QStringLiteral("--headless"), QStringLiteral("--norestore"),
                   QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                   QStringLiteral("--convert-to"), QStringLiteral("fods"), QStringLiteral("--outdir"),
                   dir.path(), xls});
    ASSERT_TRUE(convert.waitForFinished(240000)) << "LibreOffice did not finish";
    const QString log = QString::fromLocal8Bit(convert.readAll());
    ASSERT_EQ(convert.exitCode(), 0) << log.toStdString();

    // If no file was written despite exit code 0, this is empty and the next check fails with the
    // converter's log.
    const std::vector<Sheet> sheets = readFlatOds(dir.filePath(QStringLiteral("151226.fods")));
    ASSERT_EQ(sheets.size(), 1u) << log.toStdString();
    EXPECT_EQ(sheets[0].name, QStringLiteral("Архив за 151226"));
    // Shortened only now, so the export itself was given all 40000 characters and had to cut them.
    rows.back()[0].truncate(kBiff8MaxCellChars);
    ASSERT_EQ(sheets[0].rows.size(), rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Trimmed as the reader trims its rows, or rows ending in empty cells would differ.
        QStringList expected = rows[r];
        while (!expected.isEmpty() && expected.back().isEmpty())
            expected.removeLast();
        ASSERT_EQ(sheets[0].rows[r], expected) << "sheet row " << r + 1;
    }
}
