/*
 * Checks what the day history, the settings and the message log keep while writes fail, and how
 * they resume once writing works again. Each test writes good files first, lowers the process's
 * file-size limit with fillDisk(), compares the bytes on disk with those from before, then lifts
 * the limit and writes once more. No FileWriter is passed to the objects, so results are checked
 * right after each call.
 */
#include "records/DayHistory.h"
#include "records/MessageLog.h"
#include "records/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace kestrel;

namespace {

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file-size limit stands for a full disk: writes beyond it fail (EFBIG instead of ENOSPC),
// for this process only and without privileges.
class DiskFull : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        previous = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead of ending the process
    }
    // Runs even after a failed ASSERT in the test body, so a lowered limit does not reach later
    // tests. The limit goes back before the signal handler, because an oversized write under the
    // default handler would end the process.
    void TearDown() override
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    void fillDisk(rlim_t bytes)
    {
        // Only the soft limit changes; the hard one stays as saved, which lets an unprivileged
        // process raise the soft limit again in freeDisk().
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    void freeDisk() { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0); }
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
    rlimit saved{};
    void (*previous)(int) = nullptr;
    ManualClock clock{QDateTime(QDate(2026, 3, 14), QTime(10, 0, 0))};
};

TEST_F(DiskFull, DayFileAndJournalKeepTheirReadingsAndSayItOnceEachWay)
{
    DayHistory history(dir.path(), clock);
    ASSERT_TRUE(history.startUp().isEmpty());
    const QByteArray dayBefore = bytesOf(path("140326"));

    fillDisk(20); // a day file is 92 KB; a journal line is 21 bytes
    // 10:00:00 is 36000 s, or 2400 steps of 15 s after row 1, hence row 2401 below.
    history.storeReading(1, clock.now(), "230.4");
    EXPECT_FALSE(history.save());
    const QString failed = history.takeMessage();
    EXPECT_TRUE(failed.contains(QStringLiteral("журнал показаний"))) << failed.toStdString();
    EXPECT_TRUE(failed.contains(QStringLiteral("140326"))) << failed.toStdString();
    history.storeReading(2, clock.now(), "27.0");
    EXPECT_FALSE(history.save());
    EXPECT_TRUE(history.takeMessage().isEmpty()) << "once per streak";
    EXPECT_EQ(bytesOf(path("140326")), dayBefore) << "nothing on disk is damaged";
    EXPECT_EQ(history.grid().cell(1, 2401), QStringLiteral("230.4")) << "kept in memory";

    freeDisk();
    // The only reading stored with room on disk, yet the file must then hold all three: the save
    // takes the first two from memory.
    history.storeReading(3, clock.now(), "13.6");
    EXPECT_TRUE(history.save());
    const QString recovered = history.takeMessage();
    EXPECT_TRUE(recovered.contains(QStringLiteral("Журнал показаний снова записывается")))
        << recovered.toStdString();
    EXPECT_TRUE(recovered.contains(QStringLiteral("Файлы истории снова записываются")))
        << recovered.toStdString();
    DayGrid onDisk(0, 0);
    ASSERT_EQ(LoadDay(path("140326"), onDisk), LoadStatus::Ok);
    EXPECT_EQ(onDisk.cell(1, 2401), QStringLiteral("230.4"));
    EXPECT_EQ(onDisk.cell(2, 2401), QStringLiteral("27.0"));
    EXPECT_EQ(onDisk.cell(3, 2401), QStringLiteral("13.6"));
}

TEST_F(DiskFull, SettingsAndLogLeaveWhatIsOnDiskWhole)
{
    SettingsFile settings(path("kestrel.ini"));
    ASSERT_TRUE(settings.save({true, 2}));
    MessageLog log(path("report.txt"));
    log.WriteReport(QStringLiteral("10:00:00 first"));
    const QByteArray logBefore = bytesOf(path("report.txt"));

    fillDisk(3); // the settings are 6 bytes
    EXPECT_FALSE(settings.save({false, 3}));
    EXPECT_TRUE(settings.failing());
    EXPECT_EQ(bytesOf(path("kestrel.ini")), QByteArray("1\r\n2\r\n"));
    // The first line takes 16 bytes with its CRLF, so the limit is 21, while the next line needs
    // 43: a plain append would leave 5 bytes of it behind.
    fillDisk(static_cast<rlim_t>(logBefore.size() + 5)); // room for part of a line only
    log.WriteReport(QStringLiteral("10:00:01 a line longer than the room left"));
    EXPECT_EQ(bytesOf(path("report.txt")), logBefore) << "no half line in the log";

    freeDisk();
    EXPECT_TRUE(settings.save({false, 3}));
    EXPECT_FALSE(settings.failing());
    log.WriteReport(QStringLiteral("10:00:02 again"));
    // The refused line is not written later; the new one directly follows the first.
    EXPECT_EQ(bytesOf(path("report.txt")), logBefore + "10:00:02 again\r\n");
}

} // namespace
