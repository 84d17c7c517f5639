/*
 * Runs the keeper on real files in a temporary folder, with a clock moved by hand and a unit model
 * fed with raw replies, and checks battery.csv, the passport and the messages. Rig owns these
 * parts and builds and takes them down in the order of their dependence. Loading and writing go on
 * beside the test thread, so a test waits with waitFor() for a result, and calls flush() or stop()
 * before it reads what the writer wrote. Starting a Rig again over its folder plays a restart of
 * the program.
 */
#include "battery/BatteryKeeper.h"

#include "battery/BatteryLog.h"
#include "battery/BatteryReport.h"
#include "battery/BatterySeen.h"
#include "battery/BatteryTexts.h"
#include "common/Clock.h"
#include "records/DayFile.h"
#include "records/DayHistory.h"
#include "records/FileWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// Measures its timeout on the real steady clock, not on the Rig's, which stands still unless a
// test moves it. Events are processed between the tries, since what another thread queues for this
// one arrives only then. A condition that already holds returns at once, without processing any.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A file that cannot be opened reads as empty and so as no events, which is why the tests assert
// the number of events before they index them.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A working folder with the monitor's parts the keeper lives among.
class Rig
{
public:
    // Noon matters: the first test counts the half day since midnight, 43200 s, into the thermal
    // age.
    Rig() { clock.set(QDateTime(QDate(2026, 6, 30), QTime(12, 0))); }
    // An ASSERT that fails leaves the test early; the parts are still taken down in order then.
    ~Rig() { stop(); }

    QString path(const char *name) const { return QDir(dir.path()).filePath(QString::fromLatin1(name)); }

    void start()
    {
        // The writer comes first because the history and the keeper are both handed it.
        writer = std::make_unique<FileWriter>();
        days = std::make_unique<DayHistory>(dir.path(), clock, writer.get());
        days->startUp();
        keeper = std::make_unique<BatteryKeeper>(unit, *days, *writer, clock, dir.path(),
                                                 [this](const QString &m) { messages << m; });
        // Connected before start(), so that a notice raised by the first computation is counted.
        QObject::connect(keeper.get(), &BatteryKeeper::forecastDue, [this](const QString &) { ++notices; });
        keeper->start();
    }
    void startAndLoad()
    {
        start();
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(waitFor([this] { return keeper->loaded(); }));
    }
    void stop()
    {
        if (!keeper)
            return;
        // The keeper closes while the writer still runs, because closing can hand over a last
        // line. The writer then gets up to 5 s to write, and goes last since the history holds a
        // pointer to it. A second call, as from the destructor, finds no keeper and returns.
        keeper->close();
        keeper.reset();
        writer->finish(5s);
        days.reset();
        writer.reset();
    }
    // The writer has written everything handed to it so far.
    void flush()
    {
        // Atomic because the posted task sets it outside the test thread.
        std::atomic<bool> done{false};
        writer->post([&done] { done = true; });
        ASSERT_TRUE(waitFor([&done] { return done.load(); }));
    }

    void reading(char command, const char *raw)
    {
        const QDateTime now = clock.now();
        // Replaces the reply of one command and leaves the others. The update makes the test
        // thread the model's one writer, so no other thread may change `unit` afterwards.
        unit.update([&](UnitSnapshot &s) {
            s.link = LinkPhase::Connected;
            s.replies[command] = UnitReading{QString::fromLatin1(raw), QString::fromLatin1(raw), now};
            s.lastReadingAt = now;
        });
    }
    // Ten minutes on battery at 50 % load, 100 % to 75 %: 40 minutes from full. With
    // `clockStepSeconds` the wall clock is set that far half-way through.
    void outage(qint64 clockStepSeconds = 0)
    {
        reading('f', "100.0");
        reading('B', "27.20");
        reading('P', "050.0");
        clock.advanceSeconds(5);
        // 0x10 is the on-battery flag without the on-line one: the discharge begins here, 5 s
        // after the call.
        reading('Q', "10");
        reading('L', "000.0");
        clock.advanceSeconds(4);
        reading('B', "25.60");
        clock.advanceSeconds(5 * 60);
        reading('f', "087.5");
        clock.stepWallSeconds(clockStepSeconds);
        // 4 + 300 + 296 = 600 s since the status turned to battery, which gives the 10.0 minutes
        // the tests expect.
        clock.advanceSeconds(5 * 60 - 4);
        reading('f', "075.0");
        // 0x08, on line alone, ends the discharge; the charge of 75 % had to be read before it.
        reading('Q', "08");
        clock.advanceSeconds(30);
    }

    // Declared first and so destroyed last: the folder is deleted after everything that uses it.
    QTemporaryDir dir;
    ManualClock clock{QDateTime()};
    UnitState unit; // outlives the keeper, as in the monitor
    std::unique_ptr<FileWriter> writer;
    std::unique_ptr<DayHistory> days;
    std::unique_ptr<BatteryKeeper> keeper;
    QStringList messages;
    int notices = 0;
};

void writeDayAt(const QString &path, double celsius)
{
    DayGrid grid;
    prepareDayTable(grid);
    // Row 0 stays as prepareDayTable() left it; each later row gets the same temperature, so the
    // day's mean is that number.
    for (int r = 1; r < kDayRows; ++r)
        grid.setCell(2, r, QString::number(celsius, 'f', 1));
    ASSERT_TRUE(SaveDay(path, grid));
}

// Sets only what each kind of event has; the test fills in the rest, and what it leaves out stays
// unknown.
BatteryEvent line(BatteryEventKind kind, const QDateTime &time)
{
    BatteryEvent e;
    e.time = time;
    e.kind = kind;
    return e;
}

} // namespace

TEST(BatteryKeeper, ReadsTheFolderRecordsTheUnitAndSurvivesARestart)
{
    Rig rig;
    for (int d = 27; d <= 29; ++d)
        writeDayAt(QDir(rig.dir.path()).filePath(dayFileName(QDate(2026, 6, d))), 33.0);
    BatteryEvent date = line(BatteryEventKind::BatteryDate, QDateTime(QDate(2026, 6, 27), QTime(8, 0)));
    date.batteryDate = QDate(2026, 6, 27);
    BatteryEvent earlier = line(BatteryEventKind::Outage, QDateTime(QDate(2026, 6, 28), QTime(9, 0)));
    // 25 % of the charge in 10 minutes at 50 % load makes 40 minutes from full, the same as
    // Rig::outage(), so that the health later comes out as 1.0.
    earlier.minutes = 10;
    earlier.load = 50;
    earlier.chargeStart = 100;
    earlier.chargeEnd = 75;
    {
        QFile csv(rig.path("battery.csv"));
        ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
        csv.write(batteryCsvHeader() + formatBatteryLine(date) + "damaged\n" + formatBatteryLine(earlier));
    }

    rig.startAndLoad();
    EXPECT_EQ(rig.messages,
              QStringList{QStringLiteral("В файле battery.csv пропущена повреждённая строка 3.")});
    BatteryPassportPtr p = rig.keeper->passport();
    ASSERT_TRUE(p);
    EXPECT_EQ(rig.unit.snapshot()->battery, p); // the servers see what the page sees
    EXPECT_EQ(p->ageFrom, QDate(2026, 6, 27));
    EXPECT_EQ(p->thermal.measuredDays, 3); // the day files, read on the loading thread
    // Time at 33.0 degrees counts double here: three whole days give 518400 s and today's half day
    // 86400 s, 604800 s together.
    EXPECT_NEAR(p->thermal.seconds, 3 * 2 * 86400.0 + 43200.0 * 2.0, 1.0); // today at June's mean
    EXPECT_EQ(p->discharges.size(), 1u);

    // The unit's own date matches the record: nothing new. Then an outage.
    rig.reading('x', "06/27/26");
    rig.outage();
    ASSERT_TRUE(waitFor([&] { return rig.keeper->passport()->discharges.size() == 2; }));
    p = rig.keeper->passport();
    EXPECT_EQ(p->discharges[1].kind, BatteryEventKind::Outage);
    EXPECT_NEAR(*p->discharges[1].minutes, 10.0, 1e-6);
    EXPECT_NEAR(*p->health.health, 1.0, 1e-6); // 40 minutes from full, as the first
    rig.flush();
    const BatteryCsv file = parseBatteryCsv(contents(rig.path("battery.csv")));
    // The date, the earlier outage and the new one. The damaged line is no event, and the unit's
    // matching date added none.
    ASSERT_EQ(file.events.size(), 3u);
    EXPECT_EQ(file.events[2].kind, BatteryEventKind::Outage);
    EXPECT_EQ(file.events[2].time, p->discharges[1].time);

    // Started again: the same records, no date recorded twice, the damaged line told again.
    rig.stop();
    // Cleared so that the count below is of this start alone. The unit model and the clock live on
    // in the Rig, so the restarted keeper meets the last replies again.
    rig.messages.clear();
    rig.startAndLoad();
    EXPECT_EQ(rig.keeper->passport()->discharges.size(), 2u);
    EXPECT_EQ(rig.messages.size(), 1);
    rig.reading('x', "06/27/26");
    // A line still waiting in the writer would not be in the file, and the count of 3 would then
    // prove nothing.
    rig.flush();
    EXPECT_EQ(parseBatteryCsv(contents(rig.path("battery.csv"))).events.size(), 3u);
}

TEST(BatteryKeeper, WhatComesWhileTheFilesAreReadIsRecordedOnce)
{
    Rig rig;
    rig.start();
    // Before the loading thread has handed anything back.
    const QDateTime start = rig.clock.now().addSecs(5);
    // No events are processed between start() and these readings, so nothing loaded can have been
    // delivered yet. The outage begins at 12:00:05 and ends at 12:10:05; the date is read at
    // 12:10:35, hence the order expected in the file.
    rig.outage();
    rig.reading('x', "06/01/26");
    // Both conditions are needed: being loaded does not yet show that the early events were taken
    // in, and two events show neither loss nor doubling only once loading is over.
    ASSERT_TRUE(waitFor([&] { return rig.keeper->loaded() && rig.keeper->events().size() == 2; }));
    rig.flush();
    const BatteryCsv file = parseBatteryCsv(contents(rig.path("battery.csv")));
    ASSERT_EQ(file.events.size(), 2u);
    EXPECT_EQ(file.events[0].kind, BatteryEventKind::Outage); // in the order they happened
    EXPECT_EQ(file.events[0].time, start);
    EXPECT_EQ(file.events[1].kind, BatteryEventKind::BatteryDate);
    EXPECT_EQ(file.events[1].batteryDate, QDate(2026, 6, 1));
}

TEST(BatteryKeeper, ForecastWithinSixtyDaysIsToldOnceForABattery)
{
    Rig rig;
    BatteryEvent failed = line(BatteryEventKind::SelfTestResult, QDateTime(QDate(2026, 6, 29), QTime(8, 0)));
    failed.selfTest = QStringLiteral("BT");
    // Appended directly, before the Rig has a writer, so the failed test is already history when
    // the keeper loads.
    ASSERT_TRUE(BatteryLog(rig.path("battery.csv")).append(failed));

    rig.startAndLoad();
    const BatteryPassportPtr p = rig.keeper->passport();
    EXPECT_EQ(p->forecast.state, ForecastState::Now);
    EXPECT_EQ(rig.notices, 1);
    EXPECT_EQ(rig.messages, QStringList{forecastNoticeText(*p)});
    // The state is still "now", so a second computation would tell it again if the first notice
    // were not remembered.
    rig.keeper->recompute();
    EXPECT_EQ(rig.notices, 1);
    rig.flush();
    // The notice is itself a line of battery.csv; the restart below has only that file to know it
    // from.
    EXPECT_EQ(parseBatteryCsv(contents(rig.path("battery.csv"))).events.back().kind,
              BatteryEventKind::ForecastNotice);

    // A restart remembers it was told.
    rig.stop();
    rig.notices = 0;
    rig.messages.clear();
    rig.startAndLoad();
    EXPECT_EQ(rig.notices, 0);
    EXPECT_TRUE(rig.messages.isEmpty());

    // The unit's replace flag makes it "now" too; the record of the notice holds for this battery.
    rig.reading('Q', "88");
    ASSERT_TRUE(waitFor([&] { return rig.keeper->passport()->replaceFlag; }));
    EXPECT_EQ(rig.notices, 0);
}

TEST(BatteryKeeper, ADischargeUnderWayIsRecordedAtClose)
{
    Rig rig;
    rig.startAndLoad();
    rig.reading('f', "100.0");
    rig.clock.advanceSeconds(5);
    rig.reading('Q', "10");
    rig.clock.advanceSeconds(60);
    rig.reading('f', "095.0");
    // No "08" came, so the discharge is still open: close() has to end it, and its length is the
    // 60 s since the status turned to battery.
    rig.stop();
    const BatteryCsv file = parseBatteryCsv(contents(rig.path("battery.csv")));
    ASSERT_EQ(file.events.size(), 1u);
    EXPECT_NEAR(*file.events[0].minutes, 1.0, 1e-6);
}

TEST(BatteryKeeper, AClockStepDuringAnOutageIsToldOnceAndChangesNothing)
{
    struct Case
    {
        qint64 stepSeconds;
        const char *told; // the message's beginning, or none
    };
    // 2 * 86400 + 90 s is 48 h 1 min 30 s, and the message drops the odd seconds; under a minute,
    // as with 45 s, it gives seconds. A step of 0 must bring no message.
    const Case cases[] = {
        {-3600, "Часы компьютера переведены назад на 1 ч 0 мин (теперь "},
        {2 * 86400 + 90, "Часы компьютера переведены вперёд на 48 ч 1 мин (теперь "},
        {-45, "Часы компьютера переведены назад на 45 с (теперь "},
        {0, nullptr},
    };
    for (const Case &c : cases) {
        // A new Rig for each case, so messages and events of one do not count in the next.
        Rig rig;
        rig.startAndLoad();
        rig.outage(c.stepSeconds);
        ASSERT_TRUE(waitFor([&] { return rig.keeper->passport()->discharges.size() == 1; })) << c.stepSeconds;
        rig.flush();
        const BatteryCsv file = parseBatteryCsv(contents(rig.path("battery.csv")));
        ASSERT_EQ(file.events.size(), 1u) << c.stepSeconds;
        // The wall clock differs by the step between start and end, so 10.0 shows that the length
        // is not taken from the two wall times.
        EXPECT_NEAR(*file.events[0].minutes, 10.0, 1e-6) << c.stepSeconds;
        EXPECT_NEAR(*file.events[0].chargeEnd, 75.0, 1e-6) << c.stepSeconds;
        if (c.told) {
            ASSERT_EQ(rig.messages.size(), 1) << c.stepSeconds;
            // Only the beginning is compared, because the text goes on with the new time.
            EXPECT_TRUE(rig.messages[0].startsWith(QString::fromUtf8(c.told)))
                << rig.messages[0].toStdString();
        } else {
            EXPECT_TRUE(rig.messages.isEmpty()) << c.stepSeconds;
        }
    }
}

TEST(BatteryKeeper, TheReportComputesFromWhatTheServedPassportRestsOn)
{
    // A battery fitted 400 days ago, ten outages at 50 % load over the last 300 days whose capacity
    // falls 0.05 % a day (the health trend reaches 80 % some 100 days ahead), and a shutdown that
    // needs 16 minutes. Loads of 100 % seen while running bring the run-time limit near; the
    // unit's replace flag makes it "now". Either changes the month the servers give.
    struct Case
    {
        const char *what;
        int fullLoadMinutes; // minutes of readings at 100 % load while running
        bool replaceFlag;
    };
    const Case cases[] = {
        {"the loads", 30, false},
        {"the replace flag", 0, true},
        {"both", 30, true},
    };
    for (const Case &c : cases) {
        Rig rig;
        const QDateTime now = rig.clock.now();
        {
            QFile ini(rig.path("battery.ini"));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write("shutdown_minutes = 16\n");
        }
        QByteArray csv = batteryCsvHeader();
        BatteryEvent date = line(BatteryEventKind::BatteryDate, now.addDays(-400));
        date.batteryDate = now.addDays(-400).date();
        csv += formatBatteryLine(date);
        for (int i = 0; i < 10; ++i) {
            BatteryEvent e = line(BatteryEventKind::Outage, now.addDays(-300 + 30 * i));
            // From 10.0 minutes at the first outage to 8.65 at the last, 270 days later. A loss of
            // 0.0005 a day takes 400 days to reach 80 %, and the first outage lies 300 days back:
            // 100 days ahead.
            e.minutes = 10.0 * (1.0 - 0.0005 * (30 * i));
            e.load = 50;
            e.chargeStart = 100;
            e.chargeEnd = 75;
            csv += formatBatteryLine(e);
        }
        {
            QFile f(rig.path("battery.csv"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(csv);
        }
        rig.startAndLoad();
        for (int m = 0; m < c.fullLoadMinutes; ++m) {
            rig.reading('P', "100.0");
            rig.clock.advanceSeconds(60);
        }
        // "08" is sent in the other case too, so the replace flag is read as off and not merely
        // unknown.
        rig.reading('Q', c.replaceFlag ? "88" : "08");
        // Computed after the last reading, and the clock is not moved again, so the report below
        // judges the same data at the same moment.
        const BatteryPassportPtr served = rig.keeper->recompute();
        rig.stop(); // everything written

        PassportFiles files = readPassportFiles(rig.dir.path(), rig.clock.now());
        EXPECT_TRUE(files.unseen.isEmpty()) << c.what;
        EXPECT_TRUE(files.problems.isEmpty()) << c.what << ": " << files.problems.join('|').toStdString();
        const BatteryPassport report = computePassport(files.inputs);
        EXPECT_EQ(report.replaceFlag, served->replaceFlag) << c.what;
        EXPECT_EQ(report.loadP95, served->loadP95) << c.what;
        // Both must have a run time or both lack it; the values are compared only where they
        // exist.
        ASSERT_EQ(report.runtimeAtP95.has_value(), served->runtimeAtP95.has_value()) << c.what;
        if (report.runtimeAtP95) {
            EXPECT_NEAR(*report.runtimeAtP95, *served->runtimeAtP95, 1e-9) << c.what;
        }
        EXPECT_EQ(report.forecast.state, served->forecast.state) << c.what;
        EXPECT_EQ(report.forecast.date, served->forecast.date) << c.what;
        EXPECT_EQ(report.forecast.decidedBy, served->forecast.decidedBy) << c.what;
        EXPECT_EQ(report.forecast.rangeDays, served->forecast.rangeDays) << c.what;
        EXPECT_EQ(report.health.health, served->health.health) << c.what;
        EXPECT_NEAR(report.thermal.seconds, served->thermal.seconds, 1.0) << c.what;

        // Without what the running program saw the month is another: the case shows a difference,
        // and a report that cannot see it says so.
        ASSERT_TRUE(QFile::remove(rig.path(BatterySeen::kFileName)));
        files = readPassportFiles(rig.dir.path(), rig.clock.now());
        // Both are named in each case, also where only one of them was set, because the one
        // missing file holds both.
        EXPECT_EQ(files.unseen, (QStringList{QStringLiteral("replace_flag"), QStringLiteral("loads")}))
            << c.what;
        ASSERT_EQ(files.problems.size(), 1) << c.what;
        EXPECT_TRUE(files.problems[0].startsWith(
            QStringLiteral("Флаг замены батареи и нагрузка за неделю не видны: нет файла battery-seen.json")))
            << files.problems[0].toStdString();
        const BatteryPassport blind = computePassport(files.inputs);
        // If the dates were equal here, the agreement above would not show that the report used
        // what the running program saw.
        EXPECT_NE(blind.forecast.date, served->forecast.date) << c.what;
    }
}
