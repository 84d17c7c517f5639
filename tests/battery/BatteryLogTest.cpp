/*
 * Exercises the battery event file in a real temporary folder. Events go in through BatteryLog,
 * then the bytes on disk are compared with batteryCsvHeader and formatBatteryLine, and the parsed
 * events with what was appended. The cases cover a missing, emptied, torn and damaged file, an
 * append whose folder does not exist, and appends run as jobs of a FileWriter. The sample events
 * differ by minute, so a lost, doubled or swapped line shows up in the comparison.
 */
#include "battery/BatteryLog.h"

#include "records/FileWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrel;

namespace {

// Gives empty bytes when the file cannot be opened, so a missing file and an empty one look the
// same here.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because a fatal assertion needs it; a failure leaves this helper only, not the test
// that called it. The QFile closes on return, so the bytes are on disk before the next append.
void overwrite(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The argument sets both time and length: outage(2) is at 10:02 and lasts 3.0 minutes. It must
// stay within 0 to 59, or the QTime is invalid.
BatteryEvent outage(int minute)
{
    BatteryEvent e;
    e.time = QDateTime(QDate(2026, 3, 5), QTime(10, minute));
    e.kind = BatteryEventKind::Outage;
    e.minutes = 1.0 + minute;
    e.load = 40;
    return e;
}

} // namespace

TEST(BatteryLog, AppendsUnderAHeaderAndReadsBack)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("battery.csv"));
    BatteryLog log(path);
    EXPECT_TRUE(log.read().events.empty());
    EXPECT_TRUE(log.read().problem.isEmpty()); // no file is no problem
    ASSERT_TRUE(log.append(outage(1)));
    ASSERT_TRUE(log.append(outage(2)));
    EXPECT_EQ(contents(path),
              batteryCsvHeader() + formatBatteryLine(outage(1)) + formatBatteryLine(outage(2)));
    // A second BatteryLog on the same path, so the events have to come from the file and not from
    // anything the first object remembers.
    const BatteryLog::Contents back = BatteryLog(path).read();
    ASSERT_EQ(back.events.size(), 2u);
    EXPECT_EQ(back.events[1], outage(2));

    // Deleted: the next line starts the file again, header first.
    ASSERT_TRUE(QFile::remove(path));
    // The same log object goes on being used, so it cannot rely on having written the header once.
    ASSERT_TRUE(log.append(outage(3)));
    EXPECT_EQ(contents(path), batteryCsvHeader() + formatBatteryLine(outage(3)));
    // Emptied by hand: the same.
    overwrite(path, {});
    ASSERT_TRUE(log.append(outage(4)));
    EXPECT_EQ(contents(path), batteryCsvHeader() + formatBatteryLine(outage(4)));
}

TEST(BatteryLog, TornAndDamagedLinesAreSkippedWithOneMessage)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("battery.csv"));
    // A crash cut the last line short: the next append ends it first, so the new line stays whole.
    const QByteArray torn = formatBatteryLine(outage(2)).left(25);
    overwrite(path, batteryCsvHeader() + formatBatteryLine(outage(1)) + torn);
    BatteryLog log(path);
    ASSERT_TRUE(log.append(outage(3)));
    EXPECT_EQ(contents(path),
              batteryCsvHeader() + formatBatteryLine(outage(1)) + torn + '\n' + formatBatteryLine(outage(3)));
    BatteryLog::Contents back = log.read();
    ASSERT_EQ(back.events.size(), 2u);
    EXPECT_EQ(back.events[1], outage(3));
    EXPECT_EQ(back.problem, QStringLiteral("В файле battery.csv пропущена повреждённая строка 3."));

    overwrite(path, batteryCsvHeader() + "junk\n" + formatBatteryLine(outage(1)) + "more junk\n");
    back = log.read();
    EXPECT_EQ(back.events.size(), 1u);
    EXPECT_EQ(back.problem,
              QStringLiteral("В файле battery.csv пропущены повреждённые строки: 2 (первая — строка 2)."));
}

TEST(BatteryLog, AFailedAppendSaysWhy)
{
    QTemporaryDir dir;
    BatteryLog log(QDir(dir.path()).filePath(QStringLiteral("no-such-folder/battery.csv")));
    QString error;
    EXPECT_FALSE(log.append(outage(1), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(BatteryLog, TheWriterKeepsTheOrderLinesWerePosted)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("battery.csv"));
    // Shared, because each job keeps its own reference to the log until it has run.
    auto log = std::make_shared<BatteryLog>(path);
    std::vector<BatteryEvent> posted;
    {
        FileWriter writer;
        for (int i = 0; i < 40; ++i) {
            BatteryEvent e = outage(i % 60);
            e.minutes = i; // the order of posting, not of time
            posted.push_back(e);
            writer.post([log, e] { ASSERT_TRUE(log->append(e)); });
            // Other files' jobs in between change nothing of it.
            writer.post([] { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
        }
        // The file is read only after finish has reported success; reading earlier could find
        // fewer than the 40 lines posted.
        ASSERT_TRUE(writer.finish(std::chrono::seconds(10)));
    }
    const std::vector<BatteryEvent> back = BatteryLog(path).read().events;
    EXPECT_EQ(back, posted);
}
