/*
 * Runs the battery page inside the real main window, on a history written to a temporary
 * directory. The fixture writes the port settings, the event CSV and the day files first, then
 * builds the window over that directory and waits until the battery history is loaded. The tests
 * read labels, marks, chart and table by object name, or push readings into the unit state and
 * follow a new discharge to the page. The page fills its widgets only when it comes on screen, so
 * a test must select tab 4 before reading them.
 */
#include "ui/BatteryPage.h"

#include "battery/BatteryEvent.h"
#include "battery/BatteryKeeper.h"
#include "common/Clock.h"
#include "monitor/Monitor.h"
#include "records/DayFile.h"
#include "sim/SimulatedUps.h"
#include "support/GuiWait.h"
#include "ui/BatteryEventsModel.h"
#include "ui/DisplayRules.h"
#include "ui/MainWindow.h"

#include <QChartView>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// The clock starts at this moment and moves only when a test advances it; the ages and the
// forecast below are counted from it.
const QDateTime kNow(QDate(2026, 12, 15), QTime(10, 30, 5));

// A battery fitted on 2026-01-01, day files at 33 °C for the 30 days before today, and seven
// outages at 50 % load, one a month from June on, whose run time from full falls 20, 19.6, ...
// 17.6 minutes; the last one's sag is up a quarter.
class BatteryPageTest : public ::testing::Test
{
protected:
    // A failed ASSERT here ends SetUp, and googletest then skips the test body, so the tests can
    // count on the files and the loaded history.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(silent.start());
        silent.setFault(sim::Fault::Silent);
        // Both ports lead to the one simulated device, whose Silent fault is set before the window
        // exists.
        write("comports.ini", QStringLiteral("COM1=%1\nCOM2=%1\n").arg(silent.devicePath()).toUtf8());
        QByteArray csv = batteryCsvHeader();
        BatteryEvent date;
        date.time = QDateTime(QDate(2026, 1, 3), QTime(9, 0));
        date.kind = BatteryEventKind::BatteryDate;
        date.batteryDate = QDate(2026, 1, 1);
        csv += formatBatteryLine(date);
        for (int i = 0; i < 7; ++i)
            csv += formatBatteryLine(outage(QDate(2026, 6 + i, 10), 20.0 - 0.4 * i, i == 6 ? 1.25 : 1.0));
        write("battery.csv", csv);
        DayGrid grid;
        prepareDayTable(grid);
        // Rows from 1 on get the temperature; row 0 stays as prepareDayTable left it.
        for (int r = 1; r < kDayRows; ++r)
            grid.setCell(2, r, QStringLiteral("033.0"));
        // d starts at 1, so today has no file: the files cover 15 November to 14 December.
        for (int d = 1; d <= 30; ++d)
            ASSERT_TRUE(SaveDay(dir.filePath(dayFileName(kNow.date().addDays(-d))), grid));

        // Built last, once the files are in place. The expected texts, such as 1,25 with a comma,
        // are in the form of this Russian locale.
        window = std::make_unique<TForm1>(clock, dir.path(), QLocale(QLocale::Russian, QLocale::Russia));
        window->show();
        // Both start hidden, and no tab can come on screen without them.
        window->ui.Panel->show();
        window->ui.Page->show();
        // Loading can end after the constructor has returned, hence the wait; the events pumped
        // afterwards deliver what is still queued for the window.
        ASSERT_TRUE(waitFor([&] { return window->monitor().battery()->loaded(); }, 20s));
        QApplication::processEvents();
    }
    // googletest calls this even after SetUp has failed, when window may still be null.
    void TearDown() override
    {
        if (window)
            window->close();
    }

    // Using a quarter of the charge (100 to 75) in a quarter of fullMinutes makes the run time
    // from full come out as fullMinutes: 20.0 gives 5.0 minutes, and 5.0 / 0.25 is 20 again.
    static BatteryEvent outage(const QDate &day, double fullMinutes, double sag)
    {
        BatteryEvent e;
        e.time = QDateTime(day, QTime(11, 0));
        e.kind = BatteryEventKind::Outage;
        e.minutes = fullMinutes / 4.0;
        e.load = 50;
        e.chargeStart = 100;
        e.chargeEnd = 75;
        e.voltageStart = 27.2;
        e.voltageEnd = 25.0;
        e.sag = sag;
        e.temperature = 33;
        return e;
    }
    // Replaces the content of an existing file. f closes on leaving, so the bytes are written out
    // before the caller goes on.
    void write(const char *name, const QByteArray &bytes)
    {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Searches under the battery sheet only. A missing or doubled name fails the test without
    // stopping it; a missing one returns null.
    template <typename W> W *named(const char *name)
    {
        const QList<W *> found = window->ui.BatterySheet->findChildren<W *>(QString::fromLatin1(name));
        EXPECT_EQ(found.size(), 1) << name;
        return found.value(0);
    }
    // A mark shows its level through the Window role of its palette, which is what can be compared
    // with chargeGaugeColor.
    QColor markColor(const char *name) { return named<QFrame>(name)->palette().color(QPalette::Window); }

    // Members are destroyed in reverse order: the window first, then the device, the clock and the
    // directory it was built on.
    QTemporaryDir dir;
    ManualClock clock{kNow};
    sim::SimulatedUps silent;
    std::unique_ptr<TForm1> window;
};

} // namespace

// The expected figures all follow from the fixture's history, so a change to its dates, run times
// or sags has to be worked through here too.
TEST_F(BatteryPageTest, ThePageAfterTheHistoryWithThePassport)
{
    QTabWidget *pages = window->ui.Page;
    ASSERT_EQ(pages->count(), 6);
    EXPECT_EQ(pages->widget(3)->objectName(), QStringLiteral("TabSheet4"));
    EXPECT_EQ(pages->widget(4)->objectName(), QStringLiteral("BatterySheet"));
    EXPECT_EQ(pages->tabText(4), QStringLiteral("Батарея"));
    EXPECT_EQ(pages->tabText(5), QStringLiteral("Об авторах"));
    pages->setCurrentIndex(4);
    QApplication::processEvents();

    // Health: the last five (19.2 ... 17.6 minutes, 18.4 on average) against the first (20): 92 %.
    EXPECT_TRUE(named<QLabel>("HealthValue")->text().startsWith(QStringLiteral("92 % (7 разрядов")))
        << named<QLabel>("HealthValue")->text().toStdString();
    EXPECT_EQ(markColor("HealthMark"), chargeGaugeColor(100.0)); // 90 % and more: green
    // Resistance: the last five sags average 1.05 V against 1.0: +5 %.
    EXPECT_EQ(named<QLabel>("ResistanceValue")->text(), QStringLiteral("+5 % к первому разряду"));
    // A rise of 5 % still counts as good, so this mark has the colour of a full charge.
    EXPECT_EQ(markColor("ResistanceMark"), chargeGaugeColor(100.0));
    // Thermal age: 30 days at 33 °C (twice as fast) and the other 318 at that month's mean.
    EXPECT_TRUE(named<QLabel>("ThermalAgeValue")->text().contains(QStringLiteral("из 5 лет")))
        << named<QLabel>("ThermalAgeValue")->text().toStdString();
    // From 1 January to 15 December, both included, is 349 days; the 30 with day files leave 319.
    EXPECT_TRUE(named<QLabel>("ThermalAgeValue")->text().contains(QStringLiteral("319 дней без записей")))
        << named<QLabel>("ThermalAgeValue")->text().toStdString();
    // The capacity falls 0.4 minutes a month from 20 in June 2026: 16 minutes (80 %) in April 2027,
    // long before the thermal age (twice as fast as at 25 °C) reaches 5 years; within half a year,
    // so the mark is yellow.
    const QString forecast = named<QLabel>("ForecastValue")->text();
    EXPECT_TRUE(forecast.startsWith(QStringLiteral("апрель 2027"))) << forecast.toStdString();
    EXPECT_TRUE(forecast.endsWith(QStringLiteral("решает: ёмкость"))) << forecast.toStdString();
    EXPECT_EQ(markColor("ForecastMark"), chargeGaugeColor(50.0));

    // The chart: a point per discharge, the thermal age over the days.
    auto *chart = named<QChartView>("BatteryChart");
    ASSERT_TRUE(chart);
    EXPECT_EQ(window->ui.BatterySheet->healthSeries()->count(), 7);
    // This point is the last discharge alone, 17.6 of 20 minutes or 88 %, not the average of five
    // behind the label's 92 %.
    EXPECT_NEAR(window->ui.BatterySheet->healthSeries()->at(6).y(), 88.0, 1e-6);
    EXPECT_GT(window->ui.BatterySheet->thermalSeries()->count(), 3);

    // The list, newest first.
    auto *table = named<QTableView>("DischargeTable");
    ASSERT_TRUE(table);
    // The CSV holds eight events, but the battery date is not a discharge and gets no row.
    ASSERT_EQ(table->model()->rowCount(), 7);
    EXPECT_EQ(table->model()->index(0, ui::BatteryEventsModel::Start).data().toString(),
              QStringLiteral("10.12.26 11:00"));
    EXPECT_EQ(table->model()->index(0, ui::BatteryEventsModel::Kind).data().toString(),
              QStringLiteral("сбой сети"));
    EXPECT_EQ(table->model()->index(0, ui::BatteryEventsModel::Sag).data().toString(),
              QStringLiteral("1,25"));
}

TEST_F(BatteryPageTest, EveryControlNamedAndReachedByKeyboard)
{
    window->ui.Page->setCurrentIndex(4);
    QApplication::processEvents();
    // Direct children only: the chart and table views bring inner widgets of their own, which are
    // not checked here.
    const QList<QWidget *> widgets =
        window->ui.BatterySheet->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    ASSERT_FALSE(widgets.isEmpty());
    for (QWidget *w : widgets) {
        EXPECT_FALSE(w->objectName().isEmpty()) << w->metaObject()->className();
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
    // The Tab key walks the measures, the chart and the list.
    window->activateWindow();
    // Focus is put on the first stop by hand, so the walk does not depend on what held it before.
    named<QLabel>("ThermalAgeValue")->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    QStringList visited;
    // If focus is lost the loop ends early, and the shorter list then fails the comparison.
    for (int i = 0; i < 6 && QApplication::focusWidget() != nullptr; ++i) {
        QWidget *focus = QApplication::focusWidget();
        visited << focus->objectName();
        // The key goes straight to the focused widget; Qt moves the focus while handling it, so
        // the next pass reads the next stop.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focus, &tab);
        QApplication::processEvents();
    }
    EXPECT_EQ(visited, (QStringList{"ThermalAgeValue", "HealthValue", "ResistanceValue", "ForecastValue",
                                    "BatteryChart", "DischargeTable"}))
        << visited.join(' ').toStdString();
}

TEST_F(BatteryPageTest, ADischargeOfTheUnitReachesThePage)
{
    auto *table = named<QTableView>("DischargeTable");
    BatteryKeeper &keeper = *window->monitor().battery();
    const int before = static_cast<int>(keeper.passport()->discharges.size());
    EXPECT_EQ(table->model()->rowCount(), 0); // never on screen yet: never drawn
    UnitState &unit = window->monitor().unit();
    // Stamps each reading with the clock's current time, so advancing the clock between calls is
    // what gives the discharge its length.
    const auto reading = [&](char c, const char *raw) {
        const QDateTime now = clock.now();
        unit.update([&](UnitSnapshot &s) {
            s.link = LinkPhase::Connected;
            s.replies[c] = UnitReading{QString::fromLatin1(raw), QString::fromLatin1(raw), now};
        });
    };
    reading('f', "100.0");
    reading('P', "050.0");
    clock.advanceSeconds(5);
    reading('Q', "10");
    reading('L', "000.0");
    // The 240 seconds between Q 10 and Q 08 become the 4,0 minutes in the table. The f reading
    // goes in before the closing Q, so 075.0 is in place when the discharge ends.
    clock.advanceSeconds(240);
    reading('f', "075.0");
    reading('Q', "08");
    // The keeper may record the discharge after the update has returned, hence the wait; the count
    // goes from 7 to 8.
    ASSERT_TRUE(waitFor([&] { return keeper.passport()->discharges.size() == std::size_t(before + 1); }, 5s));
    // The page is not on screen: it is drawn when it comes there.
    EXPECT_EQ(table->model()->rowCount(), 0);
    // The page already holds the new passport while its table is empty: only the drawing is put
    // off.
    EXPECT_EQ(window->ui.BatterySheet->passport(), keeper.passport());
    window->ui.Page->setCurrentIndex(4);
    ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == before + 1; }, 5s));
    EXPECT_EQ(table->model()->index(0, ui::BatteryEventsModel::Minutes).data().toString(),
              QStringLiteral("4,0"));
    // The servers' view carries the same passport.
    EXPECT_EQ(unit.snapshot()->battery, window->monitor().battery()->passport());
}

// Ties three levels to the gauge colours at 100, 50 and 10. The inequalities are needed because
// equal gauge colours would pass the first three checks; Unknown only has to differ from the
// colour of Good.
TEST(BatteryLevelColor, TheStatusPageColours)
{
    EXPECT_EQ(ui::batteryLevelColor(BatteryLevel::Good), chargeGaugeColor(100));
    EXPECT_EQ(ui::batteryLevelColor(BatteryLevel::Warning), chargeGaugeColor(50));
    EXPECT_EQ(ui::batteryLevelColor(BatteryLevel::Bad), chargeGaugeColor(10));
    EXPECT_NE(ui::batteryLevelColor(BatteryLevel::Unknown), chargeGaugeColor(100));
    EXPECT_NE(ui::batteryLevelColor(BatteryLevel::Good), ui::batteryLevelColor(BatteryLevel::Warning));
    EXPECT_NE(ui::batteryLevelColor(BatteryLevel::Warning), ui::batteryLevelColor(BatteryLevel::Bad));
}
