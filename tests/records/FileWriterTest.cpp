#include "records/FileWriter.h"

#include "records/DayHistory.h"
#include "records/MessageLog.h"
#include "records/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// Write system calls made by the calling thread so far, and their bytes (the kernel's
// per-thread I/O account); -1 calls when there is none.
struct ThreadWrites
{
    long calls = -1;
    long bytes = 0;
};

ThreadWrites writesOfThisThread()
{
    ThreadWrites writes;
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return writes;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("syscw:"))
            writes.calls = line.mid(6).trimmed().toLong();
        else if (line.startsWith("wchar:"))
            writes.bytes = line.mid(6).trimmed().toLong();
    }
    return writes;
}

// The thread's write calls since `before`. AddressSanitizer's runtime probes memory by writing
// it into a pipe of its own, 16 bytes a call; calls that are all of that kind are not ours. Any
// write of ours (a journal line, the day file, a log line, the settings) has another size.
long writeCallsSince(const ThreadWrites &before)
{
    const ThreadWrites now = writesOfThisThread();
    const long calls = now.calls - before.calls;
#if defined(__SANITIZE_ADDRESS__)
    if (now.bytes - before.bytes == 16 * calls)
        return 0;
#endif
    return calls;
}

// Returns once every job posted before it has run.
void drain(FileWriter &writer)
{
    std::promise<void> done;
    writer.post([&done] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
}

// Counts the writer's syncs and the threads they ran on; each sync still reaches the disk.
struct SyncCounter
{
    void attach(FileWriter &writer)
    {
        writer.setSyncFunction([this](int fd) {
            {
                std::lock_guard lock(mutex);
                threads.push_back(std::this_thread::get_id());
            }
            return ::fdatasync(fd);
        });
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return threads.size();
    }
    std::vector<std::thread::id> taken()
    {
        std::lock_guard lock(mutex);
        return threads;
    }
    template <typename Pred> bool waitFor(Pred pred, std::chrono::seconds limit = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    std::mutex mutex;
    std::vector<std::thread::id> threads;
};

class FileWriterTest : public ::testing::Test
{
protected:
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 3, 14), QTime(10, 0, 0))};
    SyncCounter syncs;
};

// The owner's thread stores readings and saves the day, the log and the settings without one
// write call of its own; the readings are in the journal at once, and a burst of them shares one
// sync, made on the writer's thread about a second later.
TEST_F(FileWriterTest, TheOwnersThreadWritesNothingAndABurstSharesOneSync)
{
    FileWriter writer;
    syncs.attach(writer);
    DayHistory history(dir.path(), clock, &writer);
    ASSERT_TRUE(history.startUp().isEmpty()); // reads and writes here, before the writer has work
    MessageLog log(path("report.txt"), &writer);
    SettingsFile settings(path("kestrel.ini"), &writer);

    const ThreadWrites before = writesOfThisThread();
    ASSERT_GE(before.calls, 0) << "no per-thread I/O account in /proc";
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < 40; ++n) {
        history.storeReading(1 + n % 3, clock.now(), QString::number(n));
        clock.advanceSeconds(1);
    }
    log.WriteReport(QStringLiteral("10:00:40 a line"));
    settings.save({false, 3});
    EXPECT_EQ(writeCallsSince(before), 0) << "the owner's thread made write calls";

    drain(writer);
    const auto handedOver = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadingJournal(path(ReadingJournal::kFileName)).read().size(), 40u) << "written at once";
    QFile report(path("report.txt"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_EQ(report.readAll(), QByteArray("10:00:40 a line\r\n"));
    QFile ini(path("kestrel.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll(), QByteArray("0\r\n3\r\n"));

    // The 40 journal lines share one sync.
    ASSERT_TRUE(syncs.waitFor([&] { return syncs.count() >= 1; }));
    if (handedOver - start < FileWriter::kSyncInterval / 2) {
        std::this_thread::sleep_for(FileWriter::kSyncInterval * 3 / 2);
        EXPECT_EQ(syncs.count(), 1u);
    }
    for (const std::thread::id id : syncs.taken())
        EXPECT_NE(id, std::this_thread::get_id());

    // The day save: a copy of the table is all this thread makes.
    const ThreadWrites beforeSave = writesOfThisThread();
    history.save();
    EXPECT_EQ(writeCallsSince(beforeSave), 0);
    drain(writer);
    EXPECT_TRUE(history.lastSaveOk());
    DayGrid onDisk(0, 0);
    ASSERT_EQ(LoadDay(path("140326"), onDisk), LoadStatus::Ok);
    for (int row = 2400; row <= 2405; ++row) {
        for (int c = 1; c <= 3; ++c)
            EXPECT_EQ(onDisk.cell(c, row), history.grid().cell(c, row)) << c << "," << row;
    }
    EXPECT_FALSE(history.grid().cell(3, 2402).isEmpty());
    EXPECT_FALSE(QFile::exists(path(ReadingJournal::kFileName))) << "the day file holds its readings";
}

// The journal between two saves: every line readable as soon as the writer ran, synced once a
// second at most while readings keep coming, and closing syncs what is left without waiting
// for the second to pass.
TEST_F(FileWriterTest, ReadingsBetweenSavesAreInTheJournalAtOnceAndSyncedAtMostOnceASecond)
{
    auto writer = std::make_unique<FileWriter>();
    syncs.attach(*writer);
    DayHistory history(dir.path(), clock, writer.get());
    history.startUp();

    const auto start = std::chrono::steady_clock::now();
    int stored = 0;
    while (std::chrono::steady_clock::now() - start < 2500ms) {
        history.storeReading(1 + stored % 3, clock.now(), QString::number(stored));
        ++stored;
        clock.advanceSeconds(5);
        std::this_thread::sleep_for(20ms);
    }
    drain(*writer);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ReadingJournal(path(ReadingJournal::kFileName)).read().size(), static_cast<size_t>(stored));
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 1000.0;
    EXPECT_LE(static_cast<double>(syncs.count()), seconds + 1) << stored << " readings";
    EXPECT_GE(syncs.count(), 1u);

    history.storeReading(1, clock.now(), "last");
    const size_t beforeClosing = syncs.count();
    ASSERT_TRUE(writer->finish(20s));
    EXPECT_EQ(syncs.count(), beforeClosing + 1) << "closing syncs the last line";
    writer.reset();
}

// Closing while the writer is in a slow write: the bounded wait says it did not end, the writes
// handed over before it still land, and nothing posted is lost.
TEST_F(FileWriterTest, ClosingWhileTheWriterIsBusyIsBoundedAndLosesNothing)
{
    FileWriter writer;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inSlowWrite{false};
    DayHistory history(dir.path(), clock, &writer);
    history.startUp();
    MessageLog log(path("report.txt"), &writer);

    writer.post([&] {
        inSlowWrite = true;
        released.wait(); // a disk that takes its time
    });
    history.storeReading(1, clock.now(), "230.4");
    history.save();
    log.WriteReport(QStringLiteral("10:00:00 closing"));
    EXPECT_FALSE(writer.finish(100ms)) << "the writer is still busy";

    release.set_value();
    EXPECT_TRUE(writer.finish(20s));
    EXPECT_TRUE(inSlowWrite);
    EXPECT_TRUE(history.lastSaveOk());
    DayGrid onDisk(0, 0);
    ASSERT_EQ(LoadDay(path("140326"), onDisk), LoadStatus::Ok);
    EXPECT_EQ(onDisk.cell(1, 2401), QStringLiteral("230.4"));

    // A line logged after closing (the link thread's last words) is written on the spot.
    log.WriteReport(QStringLiteral("10:00:01 after"));
    QFile report(path("report.txt"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_EQ(report.readAll(), QByteArray("10:00:00 closing\r\n10:00:01 after\r\n"));
}

// A full disk under the writer: the failed save and the failed journal line are told once, the
// day file stays whole, the readings stay in memory, and the first save that works again tells so.
TEST_F(FileWriterTest, AFailingWriteIsReportedOnceAndKeptUntilASaveSucceeds)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    FileWriter writer;
    DayHistory history(dir.path(), clock, &writer);
    ASSERT_TRUE(history.startUp().isEmpty());
    QFile day(path("140326"));
    ASSERT_TRUE(day.open(QIODevice::ReadOnly));
    const QByteArray dayBefore = day.readAll();
    day.close();

    // The limit is per process: the writer's thread meets it too.
    rlimit full = saved;
    full.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    const struct
    {
        const char *text;
        bool told;
    } rounds[] = {{"230.4", true}, {"231.0", false}, {"232.0", false}};
    int column = 1;
    for (const auto &r : rounds) {
        SCOPED_TRACE(r.text);
        history.storeReading(column++, clock.now(), QString::fromLatin1(r.text));
        history.save();
        drain(writer);
        EXPECT_FALSE(history.lastSaveOk());
        const QString told = history.takeMessage();
        EXPECT_EQ(told.contains(QStringLiteral("140326")), r.told) << told.toStdString();
        EXPECT_EQ(told.contains(QStringLiteral("журнал показаний")), r.told) << told.toStdString();
    }
    ASSERT_TRUE(day.open(QIODevice::ReadOnly));
    EXPECT_EQ(day.readAll(), dayBefore) << "nothing on disk is damaged";
    day.close();
    EXPECT_EQ(history.grid().cell(1, 2401), QStringLiteral("230.4")) << "kept in memory";

    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous);
    clock.advanceSeconds(DayHistory::kSaveIntervalSeconds);
    EXPECT_TRUE(history.maybeSavePeriodically(clock.now())) << "the failed save is retried";
    drain(writer);
    EXPECT_TRUE(history.lastSaveOk());
    EXPECT_TRUE(history.takeMessage().contains(QStringLiteral("Файлы истории снова записываются")));
    DayGrid onDisk(0, 0);
    ASSERT_EQ(LoadDay(path("140326"), onDisk), LoadStatus::Ok);
    for (int c = 1; c <= 3; ++c)
        EXPECT_EQ(onDisk.cell(c, 2401), QString::fromLatin1(rounds[c - 1].text));
}

// Without a replaced sync function the kernel syncs: the result comes back on the writer's
// thread, a failed one with its error, and closing waits for a sync still running.
TEST_F(FileWriterTest, TheKernelsSyncReportsOnTheWriterAndClosingWaitsForIt)
{
    auto writer = std::make_unique<FileWriter>();
    const QByteArray file = QFile::encodeName(path("data"));
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    struct Result
    {
        std::thread::id thread;
        int error = -1;
    };
    std::mutex mutex;
    std::vector<Result> results;
    auto record = [&](int error) {
        std::lock_guard lock(mutex);
        results.push_back({std::this_thread::get_id(), error});
    };
    writer->post([&, record] {
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(::write(fd, "230.4\r\n", 7), 7);
        writer->startSync(fd, record);
        ::close(fd);                            // the kernel keeps the file until the sync ends
        writer->startSync(pipeEnds[1], record); // nothing a pipe could sync
    });
    ASSERT_TRUE(writer->finish(20s));
    const std::thread::id self = std::this_thread::get_id();
    writer.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    std::lock_guard lock(mutex);
    ASSERT_EQ(results.size(), 2u) << "closing reports every sync";
    std::vector<int> errors;
    for (const Result &r : results) {
        EXPECT_NE(r.thread, self);
        errors.push_back(r.error);
    }
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, (std::vector<int>{0, EINVAL}));
}

// A sync of the journal that keeps failing (the disk's error comes back after the sync ran) is
// told once, though the lines themselves are written, and the first sync that works again says
// so once.
TEST_F(FileWriterTest, AFailingSyncOfTheJournalIsToldOnceAndItsEndToo)
{
    FileWriter writer;
    std::atomic<int> calls{0};
    std::atomic<bool> failing{true};
    writer.setSyncFunction([&calls, &failing](int fd) {
        ++calls;
        if (!failing)
            return ::fdatasync(fd);
        errno = EIO;
        return -1;
    });
    DayHistory history(dir.path(), clock, &writer);
    history.startUp();
    const struct
    {
        bool fails;
        const char *told; // nothing when empty
    } rounds[] = {{true, "Не удалось дописать журнал показаний"},
                  {true, ""},
                  {false, "Журнал показаний снова записывается."},
                  {false, ""}};
    int round = 0;
    for (const auto &r : rounds) {
        SCOPED_TRACE(round);
        failing = r.fails;
        history.storeReading(1, clock.now(), QString::number(230 + round));
        clock.advanceSeconds(15);
        ASSERT_TRUE(syncs.waitFor([&] { return calls.load() > round; }));
        drain(writer);
        const QString told = history.takeMessage();
        if (*r.told == '\0')
            EXPECT_TRUE(told.isEmpty()) << told.toStdString();
        else
            EXPECT_TRUE(told.startsWith(QString::fromUtf8(r.told))) << told.toStdString();
        ++round;
    }
    EXPECT_EQ(ReadingJournal(path(ReadingJournal::kFileName)).read().size(), 4u);
}

// A day change with the writer: the finished day is written there, and a day whose file exists
// (the clock went back) gets that file's readings back at the next call, under the newer ones.
TEST_F(FileWriterTest, ADayChangeReadsTheDaysFileOnTheWriter)
{
    FileWriter writer;
    clock.set(QDateTime(QDate(2026, 3, 14), QTime(23, 59, 50)));
    DayHistory history(dir.path(), clock, &writer);
    history.startUp();
    history.storeReading(1, clock.now(), "230.4");
    history.storeReading(2, clock.now(), "036.4");
    EXPECT_TRUE(history.storeReading(1, QDateTime(QDate(2026, 3, 15), QTime(0, 0, 1)), "231.0"));
    EXPECT_TRUE(history.storeReading(1, QDateTime(QDate(2026, 3, 14), QTime(23, 59, 51)), "229.0"));
    drain(writer);
    EXPECT_TRUE(history.takeMessage().isEmpty());
    EXPECT_EQ(history.grid().cell(1, 5760), QStringLiteral("229.0")) << "newer than the file's";
    EXPECT_EQ(history.grid().cell(2, 5760), QStringLiteral("036.4")) << "back from the file";
    history.save();
    drain(writer);
    DayGrid onDisk(0, 0);
    ASSERT_EQ(LoadDay(path("150326"), onDisk), LoadStatus::Ok);
    EXPECT_EQ(onDisk.cell(1, 1), QStringLiteral("231.0"));
    ASSERT_EQ(LoadDay(path("140326"), onDisk), LoadStatus::Ok);
    EXPECT_EQ(onDisk.cell(1, 5760), QStringLiteral("229.0"));
    EXPECT_EQ(onDisk.cell(2, 5760), QStringLiteral("036.4"));
}

} // namespace

// A write the kernel holds past the writer's limit (a dead disk): closing gives up on it after
// that limit, the writer goes without waiting again, and when the write does come back the job
// finishes on the writer's own state, which stayed alive for it, and its last sync still runs.
TEST(FileWriterClose, AThreadStuckPastTheLimitIsLeftToTheProcessEnd)
{
    auto writer = std::make_unique<FileWriter>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inSlowWrite{false};
    auto synced = std::make_shared<std::promise<void>>();
    std::future<void> syncedLater = synced->get_future();
    static const int key = 0;
    writer->post([&inSlowWrite, released, synced] {
        inSlowWrite = true;
        released.wait();
        FileWriter::syncSoon(&key, [synced] { synced->set_value(); });
    });
    while (!inSlowWrite)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(writer->finish(100ms));
    // A writer that still waited for the write would hold the test here: the helper lets the
    // write go after 1.5 s, so a destructor that joins shows as a slow one.
    std::thread disk([&release] {
        std::this_thread::sleep_for(1500ms);
        release.set_value();
    });
    const auto before = std::chrono::steady_clock::now();
    writer.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, 1s) << "the writer's end does not wait for the write again";
    disk.join();
    EXPECT_EQ(syncedLater.wait_for(20s), std::future_status::ready) << "the job went on, and its sync ran";
}
