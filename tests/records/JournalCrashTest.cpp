#include "records/DayHistory.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <map>
#include <random>

using namespace kestrel;

namespace {

struct Reading
{
    QDate date;
    int row;
    int column;
    QString text;
};

std::vector<Reading> printedReadings(const QByteArray &out)
{
    std::vector<Reading> readings;
    const QList<QByteArray> lines = out.split('\n');
    // The last piece has no line end: cut off by the kill, or empty.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split(' ');
        if (f.size() != 4)
            continue;
        readings.push_back(
            {QDate::fromString(QString::fromLatin1(f[0]), QStringLiteral("ddMMyy")).addYears(100),
             f[1].toInt(), f[2].toInt(), QString::fromLatin1(f[3])});
    }
    return readings;
}

// Readings stored on the caller's thread, or handed to the file writer as the program does.
class JournalCrash : public ::testing::TestWithParam<bool>
{
};

// kill -9 at random moments of a loop that stores readings and saves the day file every five
// (simulated) minutes, across a midnight: every reading reported stored before the kill is
// there after the restart, and every day file is whole.
TEST_P(JournalCrash, KillNineLosesNoReadingAndDamagesNoDayFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> killAfterMs(150, 1200);
    QDateTime next(QDate(2026, 3, 14), QTime(23, 50, 0));
    std::vector<Reading> all;

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round);
        QProcess writer;
        QStringList arguments{dir.path(), next.toString(Qt::ISODate)};
        if (GetParam())
            arguments << QStringLiteral("writer");
        writer.start(QStringLiteral(KESTREL_CRASH_WRITER), arguments);
        ASSERT_TRUE(writer.waitForStarted(5000));
        ASSERT_TRUE(writer.waitForReadyRead(5000)) << "the writer stores readings";
        QThread::msleep(static_cast<unsigned long>(killAfterMs(random)));
        writer.kill(); // SIGKILL
        ASSERT_TRUE(writer.waitForFinished(5000));
        const std::vector<Reading> printed = printedReadings(writer.readAllStandardOutput());
        ASSERT_FALSE(printed.empty());
        all.insert(all.end(), printed.begin(), printed.end());
        const Reading &last = printed.back();
        next = QDateTime(last.date, QTime(0, 0).addSecs((last.row - 1) * 15 + 15));

        // Every day file on disk is whole, before anything reads the journal.
        for (const QString &name : QDir(dir.path()).entryList({QStringLiteral("??????")}, QDir::Files)) {
            DayGrid grid(0, 0);
            EXPECT_EQ(LoadDay(dir.filePath(name), grid), LoadStatus::Ok) << name.toStdString();
            EXPECT_EQ(grid.rowCount(), kDayRows);
        }

        // The restart: today's table and the other days' files hold every reading printed.
        ManualClock clock(QDateTime(last.date, QTime(0, 0).addSecs((last.row - 1) * 15)));
        DayHistory restarted(dir.path(), clock);
        restarted.startUp();
        std::map<QDate, DayGrid> files;
        int missing = 0;
        for (const Reading &r : all) {
            const DayGrid *grid = &restarted.grid();
            if (r.date != last.date) {
                auto it = files.find(r.date);
                if (it == files.end()) {
                    DayGrid g(0, 0);
                    EXPECT_EQ(LoadDay(dir.filePath(dayFileName(r.date)), g), LoadStatus::Ok);
                    it = files.emplace(r.date, std::move(g)).first;
                }
                grid = &it->second;
            }
            if (grid->columnCount() <= r.column || grid->rowCount() <= r.row ||
                grid->cell(r.column, r.row) != r.text)
                ++missing;
        }
        EXPECT_EQ(missing, 0) << "of " << all.size() << " readings";
    }
}

INSTANTIATE_TEST_SUITE_P(, JournalCrash, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "FileWriter" : "CallersThread"; });

} // namespace
