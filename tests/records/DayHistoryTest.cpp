/*
 * Checks how DayHistory keeps the readings of a day in memory and on disk. startUp() loads or
 * creates the file of the clock's day, storeReading() puts a text in the cell of its time and
 * changes the day first when the time falls on another date, and save() or maybeSavePeriodically()
 * writes the table out. Changed readings also go to a journal, from which a restart recovers what
 * was not saved. A failed write waits as a message for takeMessage(). The fixture's manual clock
 * and temporary directory let a test set the time and take the directory away.
 */
#include "records/DayHistory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrel;

namespace {

const QDate kDay(2026, 3, 14); // file "140326"
const QDate kNextDay(2026, 3, 15);

class DayHistoryTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }

    DayGrid fileGrid(const QString &name) const
    {
        // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
        // value.
        DayGrid g(0, 0);
        EXPECT_EQ(LoadDay(path(name), g), LoadStatus::Ok) << name.toStdString();
        return g;
    }

    QByteArray fileBytes(const QString &name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    static bool hasNoReadings(const DayGrid &g)
    {
        // Starts at column 1 and row 1 to pass over the time labels and the headers, which are
        // filled in an empty day too.
        for (int c = 1; c < g.columnCount(); ++c) {
            for (int r = 1; r < g.rowCount(); ++r) {
                if (!g.cell(c, r).isEmpty())
                    return false;
            }
        }
        return true;
    }

    // Today's file as an earlier run left it, with one reading.
    void saveEarlierRun(int column, int row, const char *text) const
    {
        DayGrid earlier;
        prepareDayTable(earlier);
        earlier.setCell(column, row, QString::fromLatin1(text));
        ASSERT_TRUE(SaveDay(path("140326"), earlier));
    }

    // The working directory vanishes (unwritable even for root) and comes back.
    void breakDirectory() { ASSERT_TRUE(QDir(dir.path()).removeRecursively()); }
    // Only the directory comes back, not its files, so a day file found after this was written
    // anew from memory.
    void repairDirectory() { ASSERT_TRUE(QDir().mkpath(dir.path())); }

    // Members are built in the order they are declared, so dir and clock must stay before history,
    // which is constructed from both.
    QTemporaryDir dir;
    ManualClock clock{QDateTime(kDay, QTime(10, 0, 0))};
    DayHistory history{dir.path(), clock};
};

} // namespace

TEST_F(DayHistoryTest, FirstStartOfTheDayWritesTheEmptyDay)
{
    EXPECT_TRUE(history.startUp().isEmpty());
    EXPECT_EQ(history.dayFile().toStdString(), "140326");
    EXPECT_EQ(fileBytes("140326").size(), 92247);
    EXPECT_EQ(history.grid().cell(0, 1), QStringLiteral("00:00:00"));
    EXPECT_EQ(history.model().rowCount(), kSlotCount);
}

TEST_F(DayHistoryTest, LaterStartTheSameDayContinuesTheFile)
{
    saveEarlierRun(2, 100, "036.4");

    EXPECT_TRUE(history.startUp().isEmpty());
    EXPECT_EQ(history.grid().cell(2, 100), QStringLiteral("036.4"));
    EXPECT_EQ(history.model().data(history.model().index(99, 2)).toString(), QStringLiteral("036.4"));
}

TEST_F(DayHistoryTest, DamagedFileOfTodayIsKeptAsideAndReportedOnce)
{
    DayGrid wrongShape(3, 5);
    QByteArray truncatedDay;
    {
        DayGrid day;
        prepareDayTable(day);
        day.setCell(1, 2, "230.4");
        // The cut falls inside the label column: after 21 bytes of counts and header each label
        // line takes 10 bytes, so 40000 bytes end in row 3998 and the reading is not reached.
        truncatedDay = formatDay(day).left(40000);
        SaveDay(path("shape"), wrongShape);
    }
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {{"bad header", "x\r\n"}, {"truncated", truncatedDay}, {"wrong shape", fileBytes("shape")}};

    int run = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("140326", c.bytes);
        DayHistory h(dir.path(), clock); // same second every time: kept names must not collide
        const QString message = h.startUp();
        // The first kept file has the plain time stamp; the second and third, made within the same
        // clock second, get -2 and -3.
        const QString kept = run == 0 ? QStringLiteral("140326.bad-20260314-100000")
                                      : QStringLiteral("140326.bad-20260314-100000-%1").arg(run + 1);
        ++run;

        EXPECT_TRUE(message.contains(kept)) << message.toStdString();
        EXPECT_TRUE(h.takeMessage().isEmpty());
        EXPECT_EQ(fileBytes(kept), c.bytes);
        EXPECT_EQ(fileBytes("140326").size(), 92247);
        EXPECT_TRUE(hasNoReadings(h.grid()));
        EXPECT_EQ(h.grid().cell(0, kDayRows - 1), QStringLiteral("24:00:00"));
    }
}

TEST_F(DayHistoryTest, ReadingsLandInTheRowOfTheirMarkAndTheLaterOneWins)
{
    history.startUp();
    const struct
    {
        QTime time;
        int column;
        const char *text;
        int row;
    } cases[] = {
        {QTime(0, 0, 5), 1, "230.4", 1},       {QTime(0, 0, 8), 2, "036.4", 2},
        {QTime(23, 59, 55), 3, "27.65", 5761}, {QTime(10, 0, 1), 1, "229.0", 2401},
        {QTime(10, 0, 7), 1, "228.0", 2401},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(history.storeReading(c.column, QDateTime(kDay, c.time), c.text));
    // cases[3] is left out because cases[4] overwrote it: 10:00:01 and 10:00:07 both round to the
    // 10:00:00 mark, row 2401.
    for (const auto &c : {cases[0], cases[1], cases[2], cases[4]})
        EXPECT_EQ(history.grid().cell(c.column, c.row).toStdString(), c.text);
    for (int c = 1; c < kDayColumns; ++c)
        EXPECT_EQ(history.grid().cell(c, 0), fileGrid("140326").cell(c, 0)) << "header row untouched";
}

// Polling repeats most readings within their 15 seconds: a repeat of what the cell holds (from
// a reading or from the day file) writes no journal line, anything else does, and a restart
// without a save finds every reading.
TEST_F(DayHistoryTest, OnlyAReadingThatChangesItsCellIsJournaled)
{
    saveEarlierRun(2, 2401, "036.4");
    ASSERT_TRUE(history.startUp().isEmpty());

    // The counts are running totals. 10:00:07 is still nearest to 10:00:00, row 2401, while
    // 10:00:08 goes to row 2402, whose cell is empty, so the same figure is written again.
    const struct
    {
        QTime time;
        int column;
        const char *text;
        size_t lines; // in the journal after it
    } steps[] = {
        {QTime(10, 0, 1), 1, "230.4", 1}, // the mark's first
        {QTime(10, 0, 5), 1, "230.4", 1}, // the same in the same mark
        {QTime(10, 0, 6), 1, "229.0", 2}, // changed
        {QTime(10, 0, 7), 1, "230.4", 3}, // back to an earlier figure: still a change
        {QTime(10, 0, 8), 1, "230.4", 4}, // the next mark's first
        {QTime(10, 0, 2), 2, "036.4", 4}, // what the day file holds
        {QTime(10, 0, 3), 3, "", 4},      // nothing in an empty cell
        {QTime(10, 0, 4), 3, "27.65", 5},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.time.toString().toStdString() + " " + step.text);
        history.storeReading(step.column, QDateTime(kDay, step.time), QString::fromLatin1(step.text));
        EXPECT_EQ(ReadingJournal(path(ReadingJournal::kFileName)).read().size(), step.lines);
    }

    // No save() came before this, so 230.4 and 27.65 can only come from the journal, where the
    // last figure for a cell must win; 036.4 comes from the day file.
    DayHistory restarted(dir.path(), clock);
    restarted.startUp();
    const struct
    {
        int column, row;
        const char *text;
    } cells[] = {{1, 2401, "230.4"}, {1, 2402, "230.4"}, {2, 2401, "036.4"}, {3, 2401, "27.65"}};
    for (const auto &c : cells)
        EXPECT_EQ(restarted.grid().cell(c.column, c.row).toStdString(), c.text) << c.column << "," << c.row;
}

TEST_F(DayHistoryTest, MidnightWritesTheOldDayAndStartsAFreshTable)
{
    // 23:59:58 rounds to the 24:00:00 mark, which is the last row of the day that ends, not the
    // first of the next.
    clock.set(QDateTime(kDay, QTime(23, 59, 58)));
    history.startUp();
    EXPECT_FALSE(history.storeReading(1, clock.now(), "230.4"));

    const QDateTime afterMidnight(kNextDay, QTime(0, 0, 5));
    clock.set(afterMidnight);
    // Only asks; the change itself is made by the storeReading() below, which returns true for it
    // and puts the reading in the new table.
    EXPECT_TRUE(history.needsDayChange(afterMidnight));
    EXPECT_TRUE(history.storeReading(1, afterMidnight, "229.0"));

    const DayGrid old = fileGrid("140326");
    EXPECT_EQ(old.cell(1, kDayRows - 1), QStringLiteral("230.4"));
    EXPECT_TRUE(old.cell(1, 1).isEmpty());
    EXPECT_EQ(history.dayFile().toStdString(), "150326");
    EXPECT_EQ(history.grid().cell(0, 1), QStringLiteral("00:00:00"));
    EXPECT_EQ(history.grid().cell(1, 1), QStringLiteral("229.0"));
    EXPECT_TRUE(history.grid().cell(1, kDayRows - 1).isEmpty());
    EXPECT_EQ(history.grid().cell(1, 0), QStringLiteral("Напряжение сети"));
    EXPECT_FALSE(QFile::exists(path("150326"))) << "the new day's file waits for its first save";
}

TEST_F(DayHistoryTest, ClockSetBackOverMidnightContinuesTheEarlierDaysFile)
{
    // 23:59:50 and the later 23:59:51 both fall in row 5760, the 23:59:45 mark, but in different
    // columns, so neither reading replaces the other.
    clock.set(QDateTime(kDay, QTime(23, 59, 50)));
    history.startUp();
    history.storeReading(1, clock.now(), "230.4");
    history.storeReading(1, QDateTime(kNextDay, QTime(0, 0, 1)), "231.0");

    // The clock goes back to the earlier evening: its readings must not wipe the file.
    EXPECT_TRUE(history.storeReading(2, QDateTime(kDay, QTime(23, 59, 51)), "036.4"));
    EXPECT_EQ(history.dayFile().toStdString(), "140326");
    // Returning to the 14th reloaded its file, so this save holds the old reading beside the new
    // one. Leaving the 15th had written that day too, which is why its file can be checked below.
    ASSERT_TRUE(history.save());

    const DayGrid earlier = fileGrid("140326");
    EXPECT_EQ(earlier.cell(1, 5760), QStringLiteral("230.4"));
    EXPECT_EQ(earlier.cell(2, 5760), QStringLiteral("036.4"));
    EXPECT_EQ(fileGrid("150326").cell(1, 1), QStringLiteral("231.0"));
}

TEST_F(DayHistoryTest, SavesEveryFiveMinutesWhileReadingsArrive)
{
    history.startUp(); // 10:00:00
    EXPECT_FALSE(history.maybeSavePeriodically(QDateTime(kDay, QTime(10, 30, 0)))) << "nothing new to save";

    clock.set(QDateTime(kDay, QTime(10, 31, 0)));
    history.storeReading(1, clock.now(), "230.4");
    history.save(); // a save at close or by hand restarts the interval
    // Stored after the save, so something is unsaved while the interval runs from 10:31:00:
    // 10:35:59 is one second short, 10:36:00 is due.
    history.storeReading(2, clock.now(), "036.4");

    clock.set(QDateTime(kDay, QTime(10, 35, 59)));
    EXPECT_FALSE(history.maybeSavePeriodically(clock.now()));
    EXPECT_TRUE(fileGrid("140326").cell(2, 2525).isEmpty());

    clock.set(QDateTime(kDay, QTime(10, 36, 0)));
    EXPECT_TRUE(history.maybeSavePeriodically(clock.now()));
    EXPECT_EQ(fileGrid("140326").cell(2, 2525), QStringLiteral("036.4"));
    EXPECT_FALSE(history.maybeSavePeriodically(QDateTime(kDay, QTime(11, 0, 0))));
}

TEST_F(DayHistoryTest, FailedSaveIsReportedOnceAndRetried)
{
    history.startUp();
    // Done after startUp(), so that the day is already loaded and just the writing fails.
    breakDirectory();
    history.storeReading(1, clock.now(), "230.4");

    EXPECT_FALSE(history.save());
    const QString message = history.takeMessage();
    EXPECT_TRUE(message.contains("140326")) << message.toStdString();
    // The failed save leaves the reading unsaved in memory; moving on by a whole interval makes
    // the next attempt due.
    clock.advanceSeconds(DayHistory::kSaveIntervalSeconds);
    EXPECT_FALSE(history.maybeSavePeriodically(clock.now())) << "retried, still failing";
    EXPECT_TRUE(history.takeMessage().isEmpty()) << "reported once per streak";

    repairDirectory();
    clock.advanceSeconds(DayHistory::kSaveIntervalSeconds);
    EXPECT_TRUE(history.maybeSavePeriodically(clock.now()));
    EXPECT_EQ(fileGrid("140326").cell(1, 2401), QStringLiteral("230.4"));
    EXPECT_EQ(history.takeMessage(), QStringLiteral("Файлы истории снова записываются."))
        << "told once more when writes work again";

    breakDirectory(); // a new streak is reported again
    EXPECT_FALSE(history.save());
    EXPECT_FALSE(history.takeMessage().isEmpty());
}

TEST_F(DayHistoryTest, FinishedDayThatCouldNotBeWrittenIsKeptUntilItCan)
{
    clock.set(QDateTime(kDay, QTime(23, 59, 58)));
    history.startUp();
    history.storeReading(1, clock.now(), "230.4");
    breakDirectory();

    clock.set(QDateTime(kNextDay, QTime(0, 0, 5)));
    // The day changes even though its old table cannot be written; that table is held beside the
    // new one instead of being lost.
    EXPECT_TRUE(history.storeReading(1, clock.now(), "229.0"));
    EXPECT_FALSE(history.takeMessage().isEmpty());

    repairDirectory();
    // One save writes both: the finished day still waiting and the current one.
    EXPECT_TRUE(history.save());
    EXPECT_EQ(fileGrid("140326").cell(1, kDayRows - 1), QStringLiteral("230.4"));
    EXPECT_EQ(fileGrid("150326").cell(1, 1), QStringLiteral("229.0"));
}
