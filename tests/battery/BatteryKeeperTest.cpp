#include "battery/BatteryKeeper.h"

#include "battery/BatteryLog.h"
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

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A working folder with the monitor's parts the keeper lives among.
class Rig
{
public:
    Rig() { clock.set(QDateTime(QDate(2026, 6, 30), QTime(12, 0))); }
    ~Rig() { stop(); }

    QString path(const char *name) const { return QDir(dir.path()).filePath(QString::fromLatin1(name)); }

    void start()
    {
        writer = std::make_unique<FileWriter>();
        days = std::make_unique<DayHistory>(dir.path(), clock, writer.get());
        days->startUp();
        keeper = std::make_unique<BatteryKeeper>(unit, *days, *writer, clock, dir.path(),
                                                 [this](const QString &m) { messages << m; });
        QObject::connect(keeper.get(), &BatteryKeeper::forecastDue, [this](const QString &) { ++notices; });
        keeper->start();
    }
    void startAndLoad()
    {
        start();
        ASSERT_TRUE(waitFor([this] { return keeper->loaded(); }));
    }
    void stop()
    {
        if (!keeper)
            return;
        keeper->close();
        keeper.reset();
        writer->finish(5s);
        days.reset();
        writer.reset();
    }
    // The writer has written everything handed to it so far.
    void flush()
    {
        std::atomic<bool> done{false};
        writer->post([&done] { done = true; });
        ASSERT_TRUE(waitFor([&done] { return done.load(); }));
    }

    void reading(char command, const char *raw)
    {
        const QDateTime now = clock.now();
        unit.update([&](UnitSnapshot &s) {
            s.link = LinkPhase::Connected;
            s.replies[command] = UnitReading{QString::fromLatin1(raw), QString::fromLatin1(raw), now};
            s.lastReadingAt = now;
        });
    }
    // Ten minutes on battery at 50 % load, 100 % to 75 %: 40 minutes from full.
    void outage()
    {
        reading('f', "100.0");
        reading('B', "27.20");
        reading('P', "050.0");
        clock.advanceSeconds(5);
        reading('Q', "10");
        reading('L', "000.0");
        clock.advanceSeconds(4);
        reading('B', "25.60");
        clock.advanceSeconds(5 * 60);
        reading('f', "087.5");
        clock.advanceSeconds(5 * 60 - 4);
        reading('f', "075.0");
        reading('Q', "08");
        clock.advanceSeconds(30);
    }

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
    for (int r = 1; r < kDayRows; ++r)
        grid.setCell(2, r, QString::number(celsius, 'f', 1));
    ASSERT_TRUE(SaveDay(path, grid));
}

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
    ASSERT_EQ(file.events.size(), 3u);
    EXPECT_EQ(file.events[2].kind, BatteryEventKind::Outage);
    EXPECT_EQ(file.events[2].time, p->discharges[1].time);

    // Started again: the same records, no date recorded twice, the damaged line told again.
    rig.stop();
    rig.messages.clear();
    rig.startAndLoad();
    EXPECT_EQ(rig.keeper->passport()->discharges.size(), 2u);
    EXPECT_EQ(rig.messages.size(), 1);
    rig.reading('x', "06/27/26");
    rig.flush();
    EXPECT_EQ(parseBatteryCsv(contents(rig.path("battery.csv"))).events.size(), 3u);
}

TEST(BatteryKeeper, WhatComesWhileTheFilesAreReadIsRecordedOnce)
{
    Rig rig;
    rig.start();
    // Before the loading thread has handed anything back.
    const QDateTime start = rig.clock.now().addSecs(5);
    rig.outage();
    rig.reading('x', "06/01/26");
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
    ASSERT_TRUE(BatteryLog(rig.path("battery.csv")).append(failed));

    rig.startAndLoad();
    const BatteryPassportPtr p = rig.keeper->passport();
    EXPECT_EQ(p->forecast.state, ForecastState::Now);
    EXPECT_EQ(rig.notices, 1);
    EXPECT_EQ(rig.messages, QStringList{forecastNoticeText(*p)});
    rig.keeper->recompute();
    EXPECT_EQ(rig.notices, 1);
    rig.flush();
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
    rig.stop();
    const BatteryCsv file = parseBatteryCsv(contents(rig.path("battery.csv")));
    ASSERT_EQ(file.events.size(), 1u);
    EXPECT_NEAR(*file.events[0].minutes, 1.0, 1e-6);
}
