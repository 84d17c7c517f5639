/*
 * Tests the journal of readings at three levels: bytes parsed and formatted, a journal file that
 * is appended to, and a DayHistory started in a folder where a journal was left behind. The
 * parsing cases are a table run through one parameterised test. The replay tests share a temporary
 * folder and a manual clock. They put readings on disk, start a DayHistory and check its table,
 * the day files and whether the journal is gone.
 */
#include "records/ReadingJournal.h"

#include "records/DayHistory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrel;

namespace kestrel {
// Must stand in the namespace of JournalEntry, where GoogleTest finds it by argument-dependent
// lookup; otherwise a failed comparison would print raw bytes.
void PrintTo(const JournalEntry &e, std::ostream *os)
{
    *os << e.date.toString(Qt::ISODate).toStdString() << " row " << e.row << " column " << e.column << " \""
        << e.text.toStdString() << '"';
}
} // namespace kestrel

namespace {

const QDate kDay(2026, 3, 14); // file "140326"

struct ParseCase
{
    // Becomes part of the test's name, so it has to be unique and free of blanks and punctuation.
    const char *name;
    QByteArray bytes;
    std::vector<JournalEntry> expected;
};

void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

class JournalParsing : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(JournalParsing, ReadsWholeLinesOnly)
{
    EXPECT_EQ(parseJournal(GetParam().bytes), GetParam().expected);
}

// BadLinesSkipped probes the limits one at a time: 31 February, rows 0 and 5762 around the valid 1
// to 5761, columns 0 and 4 around 1 to 3, an unknown escape, a date of five digits and a line with
// no text field. EmptyReading differs from that last one by the blank after the column, which
// makes the empty text a reading.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalParsing,
    ::testing::Values(
        ParseCase{"TwoLines",
                  "140326 2401 1 230.4\r\n150326 1 3 27.1\r\n",
                  {{kDay, 2401, 1, "230.4"}, {kDay.addDays(1), 1, 3, "27.1"}}},
        ParseCase{
            "TornLastLineIgnored", "140326 2401 1 230.4\r\n140326 2402 1 23", {{kDay, 2401, 1, "230.4"}}},
        ParseCase{"LineEndWithoutLfIsTorn", "140326 2401 1 230.4\r", {}},
        ParseCase{"TornLineEndedLaterIsNoReading",
                  "140326 2401 1 23\r\r\n140326 2402 1 1\r\n",
                  {{kDay, 2402, 1, "1"}}},
        // Blanks in the text stay; escapes give back a backslash, CR and LF.
        ParseCase{"TextKeptWhole", "140326 5 2 a b\\\\c\\r\\n\r\n", {{kDay, 5, 2, "a b\\c\r\n"}}},
        ParseCase{"WindowsCyrillicText",
                  QByteArray("140326 5 2 \xCE\xF2\r\n"),
                  {{kDay, 5, 2, QStringLiteral("От")}}},
        // Lines that are not entries are skipped, the rest is kept.
        ParseCase{
            "BadLinesSkipped",
            "garbage\r\n310226 5 1 x\r\n140326 0 1 x\r\n140326 5762 1 x\r\n140326 5 0 x\r\n140326 5 4 x\r\n"
            "140326 5 1 bad\\escape\r\n14032 5 1 x\r\n140326 5 1\r\n140326 7 1 ok\r\n",
            {{kDay, 7, 1, "ok"}}},
        ParseCase{"EmptyReading", "140326 9 1 \r\n", {{kDay, 9, 1, ""}}}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

TEST(ReadingJournal, EveryLineFormattedIsReadBack)
{
    // The last row and last column, with a backslash, a line end and a Cyrillic letter, so that
    // escaping and encoding are both exercised. Row 5761 is 24:00:00, since 86400 / 15 = 5760
    // slots follow row 1.
    const JournalEntry entry{kDay, 5761, 3, QStringLiteral("x\\y\r\nz Ж")};
    EXPECT_EQ(parseJournal(formatJournalLine(entry)), std::vector<JournalEntry>{entry});
}

TEST(ReadingJournal, AnAppendAfterATornLineStaysWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(ReadingJournal::kFileName));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The second line is torn. If the append simply went on from there, the bytes would form
        // the line "140326 2 1 to140326 3 1 new", which parses as a false reading for row 2, and
        // row 3 would be lost.
        f.write("140326 1 1 ok\r\n140326 2 1 to");
    }
    ReadingJournal journal(path);
    ASSERT_TRUE(journal.append({kDay, 3, 1, "new"}));
    EXPECT_EQ(journal.read(), (std::vector<JournalEntry>{{kDay, 1, 1, "ok"}, {kDay, 3, 1, "new"}}));
    ASSERT_TRUE(journal.remove());
    EXPECT_FALSE(journal.exists());
}

// What a crash leaves: a journal with readings that no day file holds yet.
class JournalReplay : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }
    void writeJournal(const QByteArray &bytes)
    {
        QFile f(path(QString::fromLatin1(ReadingJournal::kFileName)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    DayGrid fileGrid(const QString &name) const
    {
        // Starts with no cells, so whatever the caller finds in it came from the file.
        DayGrid g(0, 0);
        EXPECT_EQ(LoadDay(path(name), g), LoadStatus::Ok) << name.toStdString();
        return g;
    }
    bool journalExists() const { return QFile::exists(path(QString::fromLatin1(ReadingJournal::kFileName))); }

    QTemporaryDir dir;
    // 10:00:00 is row 2401: 36000 s / 15 s = 2400 slots, plus 1 because row 0 is the header.
    ManualClock clock{QDateTime(kDay, QTime(10, 0, 0))};
};

TEST_F(JournalReplay, TodayAndOtherDaysGetTheirReadingsAndTheJournalGoes)
{
    {
        // Today's file exists with a reading of its own; yesterday's and the 10th's are missing.
        DayHistory earlier(dir.path(), clock);
        earlier.startUp();
        earlier.storeReading(2, clock.now(), "27.0");
        // Only column 2 goes into the day file here. The values for columns 1 and 3 stand in the
        // journal alone, so finding them later proves the replay.
        ASSERT_TRUE(earlier.save());
    }
    // Yesterday's 24:00:00 is the last row of the 13th, not the first row of the 14th, and has to
    // land in the file "130326".
    writeJournal("130326 5761 1 231.0\r\n" // yesterday, 24:00:00
                 "100326 3 3 27.4\r\n"     // a day with no file at all
                 "140326 2401 1 230.4\r\n" // today
                 "140326 2401 3 13.6\r\n"  // today
                 "140326 2402 1 22");      // torn
    DayHistory history(dir.path(), clock);
    EXPECT_TRUE(history.startUp().isEmpty());

    EXPECT_EQ(history.grid().cell(1, 2401), QStringLiteral("230.4"));
    EXPECT_EQ(history.grid().cell(3, 2401), QStringLiteral("13.6"));
    EXPECT_EQ(history.grid().cell(2, 2401), QStringLiteral("27.0")) << "the day file's own readings stay";
    EXPECT_TRUE(history.grid().cell(1, 2402).isEmpty()) << "a torn line is not a reading";
    // The test never calls save() on this instance, so startUp itself must have written the file.
    EXPECT_EQ(fileGrid("140326").cell(1, 2401), QStringLiteral("230.4")) << "written at once";
    EXPECT_EQ(fileGrid("130326").cell(1, 5761), QStringLiteral("231.0"));
    EXPECT_EQ(fileGrid("100326").cell(3, 3), QStringLiteral("27.4"));
    // Row 3 is (3 - 1) * 15 = 30 seconds. The journal gave only column 3, so the time column was
    // filled in for the new file.
    EXPECT_EQ(fileGrid("100326").cell(0, 3), QStringLiteral("00:00:30")) << "a whole day file";
    EXPECT_FALSE(journalExists()) << "removed once the day files hold its readings";
}

TEST_F(JournalReplay, TheJournalStaysUntilASaveSucceeds)
{
    DayHistory history(dir.path(), clock);
    history.startUp();
    history.storeReading(1, clock.now(), "230.4");
    EXPECT_TRUE(journalExists()) << "written with the reading";
    ASSERT_TRUE(history.save());
    EXPECT_FALSE(journalExists());
    // The clock has not moved, so this goes to the same cell as 230.4. The day file still holds
    // the old value and only the journal has the new one.
    history.storeReading(1, clock.now(), "231.0");

    // Killed before the next save: the new instance finds it.
    DayHistory restarted(dir.path(), clock);
    // The first instance is still alive here, so nothing its destructor might do can have helped
    // the restart.
    restarted.startUp();
    EXPECT_EQ(restarted.grid().cell(1, 2401), QStringLiteral("231.0"));
}

} // namespace
