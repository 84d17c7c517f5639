// What the monitoring keeps for the power-down: the port last found, the last FSD, and the
// system's record of how long the halt took; and the look at another Kestrel's lock.
#include "power/PowerDownRecords.h"

#include "common/WorkingFolderLock.h"
#include "power/FolderInUse.h"
#include "power/LastPort.h"
#include "power/ShutdownRecord.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

using namespace kestrel;
using namespace kestrel::power;

namespace {

// A file that can't be opened reads as empty, so a missing file shows up as a failed comparison in
// the calling test.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// WriteOnly truncates, so the bytes replace the whole file. A failed ASSERT_TRUE leaves only this
// helper; the calling test runs on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(LastPort, ReadsBackWhatItWrites)
{
    const UnitPort port{QStringLiteral("COM2"), QStringLiteral("/dev/serial/by-id/usb-FTDI-if00-port0")};
    EXPECT_EQ(formatLastPort(port), "COM2=/dev/serial/by-id/usb-FTDI-if00-port0\r\n");
    EXPECT_EQ(parseLastPort(formatLastPort(port)), port);
    // Only the first line counts: in the second case COM4 wins over the COM1 below it, and an
    // empty first line hides a good second one. Spaces around the name and the path are trimmed,
    // but one inside the path refuses the line. So do COM5, a path without a leading slash, a
    // control byte and a byte above 127.
    const std::pair<const char *, std::optional<UnitPort>> cases[] = {
        {"COM1=/dev/ttyS0", UnitPort{QStringLiteral("COM1"), QStringLiteral("/dev/ttyS0")}},
        {" COM4 = /dev/ttyUSB1 \r\nCOM1=/dev/ttyS0\r\n",
         UnitPort{QStringLiteral("COM4"), QStringLiteral("/dev/ttyUSB1")}},
        {"COM5=/dev/ttyS0", std::nullopt},
        {"COM1=ttyS0", std::nullopt},
        {"COM1=", std::nullopt},
        {"", std::nullopt},
        {"\r\nCOM1=/dev/ttyS0", std::nullopt},
        {"COM1=/dev/tty S0", std::nullopt},
        {"COM1=/dev/tty\x98", std::nullopt},
        {"COM1=/dev/tty\x01", std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(parseLastPort(text), expected) << text;
}

TEST(ShutdownRecord, ReadsBackWhatItWrites)
{
    const ShutdownRecord record{QDateTime(QDate(2026, 3, 15), QTime(9, 12, 4), Qt::UTC), false};
    EXPECT_EQ(formatShutdownRecord(record), "fsd=2026-03-15T09:12:04Z\r\nreported=0\r\n");
    EXPECT_EQ(parseShutdownRecord(formatShutdownRecord(record)), record);
    ShutdownRecord told = record;
    told.reported = true;
    EXPECT_EQ(parseShutdownRecord(formatShutdownRecord(told)), told);
    // Without the moment of the FSD there is no record, whatever the other line says.
    EXPECT_FALSE(parseShutdownRecord("reported=1\r\n"));
    EXPECT_FALSE(parseShutdownRecord("fsd=yesterday\r\n"));
    EXPECT_EQ(parseShutdownRecord("fsd=2026-03-15T09:12:04Z"), record) << "reported defaults to 0";
}

// Login records in the system's own layout.
QByteArray wtmpEntry(short type, const char *user, qint64 when)
{
    // Zeroing comes first because only four fields are set below; otherwise the rest would carry
    // stray stack bytes into the file image.
    struct utmp entry;
    std::memset(&entry, 0, sizeof entry);
    entry.ut_type = type;
    std::strncpy(entry.ut_user, user, sizeof entry.ut_user);
    std::strncpy(entry.ut_line, "~", sizeof entry.ut_line);
    // The field's own type is used since it may be narrower than 64 bits; the times used here,
    // about 1.8 billion, still fit in a signed 32-bit value.
    entry.ut_tv.tv_sec = static_cast<decltype(entry.ut_tv.tv_sec)>(when);
    // The raw struct is one record. Records follow each other without a separator, so a reader
    // finds them by size alone.
    return QByteArray(reinterpret_cast<const char *>(&entry), sizeof entry);
}

TEST(ShutdownRecord, FindsTheSystemsShutdownEntryAfterTheForcedShutdown)
{
    const QDateTime fsd = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const qint64 t = fsd.toSecsSinceEpoch();
    // Both the type and the user must match: "runlevel" has the same type as a shutdown, yet at t
    // + 10 it must not be taken for one.
    const QByteArray records =
        wtmpEntry(RUN_LVL, "shutdown", t - 86400)                                         // an older shutdown
        + wtmpEntry(USER_PROCESS, "ivan", t + 5) + wtmpEntry(RUN_LVL, "runlevel", t + 10) // not a shutdown
        + wtmpEntry(RUN_LVL, "shutdown", t + 47)                                          // this one
        + wtmpEntry(BOOT_TIME, "reboot", t + 600) + wtmpEntry(RUN_LVL, "shutdown", t + 7200); // a later one
    // Of the three shutdown entries, the one at t - 86400 lies before the FSD and the one at t +
    // 7200 lies beyond the 3600 s limit, which leaves t + 47.
    const auto found = systemShutdownIn(records, fsd, std::chrono::seconds(3600));
    ASSERT_TRUE(found);
    EXPECT_EQ(fsd.secsTo(*found), 47);
    EXPECT_FALSE(systemShutdownIn(records, fsd, std::chrono::seconds(30)))
        << "too long after: another shutdown";
    // Six records were written, so this keeps three whole ones and 100 bytes of the fourth, the
    // very entry that matched above.
    EXPECT_FALSE(
        systemShutdownIn(records.left(3 * records.size() / 6 + 100), fsd, std::chrono::seconds(3600)))
        << "a torn record is left out";
    EXPECT_FALSE(systemShutdownIn({}, fsd, std::chrono::seconds(3600)));
}

class Records : public ::testing::Test
{
protected:
    QString file(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
    QTemporaryDir system;
    // Must stay below `system`: members are initialised in the order they are declared, and this
    // path is built from that folder.
    const QString wtmp = system.filePath(QStringLiteral("wtmp"));
};

TEST_F(Records, TheUnitsPortIsWrittenWhenItChanges)
{
    PowerDownRecords records(dir.path(), nullptr, wtmp);
    records.load();
    const UnitPort first{QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0")};
    records.unitFound(first);
    EXPECT_EQ(readLastPort(dir.path()), first);
    // The same again is not written again (the file is left as it is).
    writeAll(file(lastPortFileName()), "COM1=/dev/ttyUSB0\r\n# kept\r\n");
    records.unitFound(first);
    // The marker line shows whether the file was touched: a rewrite with the port's single line
    // would drop it, while reading the port alone could not tell the difference.
    EXPECT_TRUE(readAll(file(lastPortFileName())).contains("# kept"));
    const UnitPort moved{QStringLiteral("COM2"), QStringLiteral("/dev/ttyUSB1")};
    records.unitFound(moved);
    EXPECT_EQ(readLastPort(dir.path()), moved);

    // A new start that finds it where the file says writes nothing.
    writeAll(file(lastPortFileName()), "COM2=/dev/ttyUSB1\r\n# kept\r\n");
    // This object has not been told of a port, so it can know the current one only from the file
    // that load() reads.
    PowerDownRecords next(dir.path(), nullptr, wtmp);
    next.load();
    next.unitFound(moved);
    EXPECT_TRUE(readAll(file(lastPortFileName())).contains("# kept"));
}

// The FSD is kept; at the next start the system's shutdown entry gives the halt's length, and a
// grace delay shorter than that is told once.
TEST_F(Records, AGraceDelayShorterThanTheLastHaltIsToldOnce)
{
    const QDateTime fsd = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    {
        PowerDownRecords running(dir.path(), nullptr, wtmp);
        running.load();
        // The moment is passed in local time but expected back as the same instant. Outside UTC,
        // writing the local hour with a "Z" would shift it.
        running.forcedShutdown(fsd.toLocalTime());
        EXPECT_EQ(parseShutdownRecord(readAll(file(shutdownRecordFileName()))), (ShutdownRecord{fsd, false}));
        EXPECT_TRUE(running.graceDelayRead(5).isEmpty()) << "this shutdown's length is not known yet";
    }
    // The halt runs from the FSD to the shutdown entry, 45 s; the boot entry at 900 s must not
    // count as its end.
    writeAll(wtmp, wtmpEntry(RUN_LVL, "shutdown", fsd.toSecsSinceEpoch() + 45) +
                       wtmpEntry(BOOT_TIME, "reboot", fsd.toSecsSinceEpoch() + 900));

    // A second object on the same folder stands for the next start; it has only the two files to
    // go by.
    PowerDownRecords after(dir.path(), nullptr, wtmp);
    after.load();
    EXPECT_EQ(after.lastHaltSeconds(), 45);
    // Asked first on purpose: a delay that is long enough must not use up the single warning that
    // the 20 s delay gets next.
    EXPECT_TRUE(after.graceDelayRead(180).isEmpty()) << "180 s is long enough";
    const QString told = after.graceDelayRead(20);
    EXPECT_TRUE(told.startsWith(QLatin1Char(' ')));
    EXPECT_TRUE(told.contains(QStringLiteral("(20 с)")) && told.contains(QStringLiteral("(45 с)")))
        << told.toStdString();
    EXPECT_TRUE(after.graceDelayRead(20).isEmpty()) << "once";
    // The flag has to reach the file, because the next object learns from there that the warning
    // was given.
    EXPECT_TRUE(parseShutdownRecord(readAll(file(shutdownRecordFileName())))->reported);

    PowerDownRecords later(dir.path(), nullptr, wtmp);
    later.load();
    // The login records still hold the 45 s halt, so what keeps this start quiet is the stored
    // flag.
    EXPECT_TRUE(later.graceDelayRead(20).isEmpty()) << "not at every start either";
}

TEST_F(Records, NothingIsToldWithoutTheSystemsRecord)
{
    // The FSD is on file and not yet reported, which leaves the absent login records as the reason
    // for the silence.
    writeAll(file(shutdownRecordFileName()), "fsd=2026-03-15T09:12:04Z\r\nreported=0\r\n");
    PowerDownRecords records(dir.path(), nullptr, wtmp); // no wtmp file at all
    records.load();
    EXPECT_FALSE(records.lastHaltSeconds());
    // With a known halt length, a delay of 1 s would be the likeliest to be told.
    EXPECT_TRUE(records.graceDelayRead(1).isEmpty());
}

TEST(FolderInUse, ALiveLockCountsAndNothingIsWritten)
{
    QTemporaryDir dir;
    EXPECT_FALSE(folderHeldByAnotherKestrel(dir.path())) << "no lock file";
    {
        // The lock is held by the test's own process, and that already counts as held; no second
        // process is needed.
        files::WorkingFolderLock lock(dir.path());
        ASSERT_EQ(lock.take(), files::WorkingFolderLock::Outcome::Taken);
        const QByteArray before = readAll(lock.path());
        EXPECT_TRUE(folderHeldByAnotherKestrel(dir.path()));
        EXPECT_EQ(readAll(lock.path()), before);
        // Hidden files are listed too, so a temporary or lock file left by the look would show up
        // here.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{files::lockFileName()});
    }
    // The lock object went out of scope above, and with it the hold on the folder.
    EXPECT_FALSE(folderHeldByAnotherKestrel(dir.path()));

    // Left behind by a process that is gone (a crash, a power cut).
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // One byte is held back because gethostname may leave a cut-off name unterminated; the zeroed
    // last byte ends it.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // The lock carries this machine's name, so its process number can be checked here and found
    // gone, although the file itself is still present.
    writeAll(QDir(dir.path()).filePath(files::lockFileName()),
             QByteArray::number(child) + "\nkestrel\n" + host + "\n");
    EXPECT_FALSE(folderHeldByAnotherKestrel(dir.path()));
}

} // namespace
