#include "ui/HistoryPage.h"

#include "common/Clock.h"
#include "records/DayFile.h"
#include "records/DayHistory.h"
#include "sim/SimulatedUps.h"
#include "support/GuiWait.h"
#include "support/XlsReader.h"
#include "ui/DayChartWindow.h"
#include "ui/MainWindow.h"

#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScatterSeries>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QValueAxis>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// The day before the clock's: readings at 00:02:15-00:02:45 (rows 10-12), "NA" at 00:03:00,
// one at 00:04:45 (row 20) and at 12:00:00 (row 2881).
DayGrid yesterday()
{
    DayGrid day;
    prepareDayTable(day);
    for (int r : {10, 11, 12, 20, 2881}) {
        day.setCell(1, r, QStringLiteral("21%1.0").arg(r % 10));
        day.setCell(2, r, QStringLiteral("031.5"));
        day.setCell(3, r, QStringLiteral("27.30"));
    }
    day.setCell(1, 13, QStringLiteral("NA"));
    day.setCell(2, 13, QStringLiteral("отсутствует"));
    return day;
}

class HistoryPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(silent.start());
        silent.setFault(sim::Fault::Silent); // no unit answers, no boxes about ports
        QFile ini(file(QStringLiteral("comports.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("COM1=%1\nCOM2=%1\n").arg(silent.devicePath()).toUtf8());
        ini.close();
        ASSERT_TRUE(SaveDay(file(QStringLiteral("141226")), yesterday()));
        window = std::make_unique<TForm1>(clock, dir.path(), QLocale(QLocale::Russian, QLocale::Russia));
        window->show();
        ui().Panel->show(); // the working window, as after a search
        ui().Page->show();
        ui().Page->setCurrentIndex(3);
    }
    void TearDown() override
    {
        if (window)
            window->close();
    }

    QString file(const QString &name) const { return dir.filePath(name); }
    ui::Form1Layout &ui() { return window->ui; }
    ui::HistoryPage &page() { return window->history(); }

    // The grid on screen, by name; fails when not exactly one is visible.
    QString seenGrid()
    {
        QStringList visible;
        for (QTableView *grid : {ui().tabl, ui().tabl0, ui().tabl1}) {
            if (grid->isVisible())
                visible.append(grid->objectName());
        }
        return visible.size() == 1 ? visible.front() : visible.join(QLatin1Char('+'));
    }
    QString firstCell(QTableView *grid, int column = 0)
    {
        return grid->model()->index(0, column).data().toString();
    }

    // The page's message box: its text and details; it is closed.
    std::pair<QString, QString> takeBox()
    {
        QMessageBox *box = nullptr;
        waitFor(
            [&] {
                box = window->findChild<QMessageBox *>(QStringLiteral("HistoryMessage"));
                return box && box->isVisible();
            },
            5s);
        if (!box)
            return {};
        std::pair<QString, QString> texts{box->text(), box->informativeText()};
        box->accept();
        waitFor([&] { return !window->findChild<QMessageBox *>(QStringLiteral("HistoryMessage")); }, 2s);
        return texts;
    }
    bool boxOpen() { return window->findChild<QMessageBox *>(QStringLiteral("HistoryMessage")) != nullptr; }

    void setTimes(const QString &start, const QString &end)
    {
        ui().SMask->setText(start);
        ui().FMask->setText(end);
    }
    void pick(const QDate &date) { ui().name->setDate(date); }
    static void pressKey(QWidget *widget, int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }

    ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(10, 30, 5))};
    QTemporaryDir dir;
    sim::SimulatedUps silent;
    std::unique_ptr<TForm1> window;
};

} // namespace

TEST_F(HistoryPageTest, GridsFollowTheOrderRulesAndAnotherDayNeverTouchesToday)
{
    const QByteArray todayFile = readFile(file(QStringLiteral("151226")));
    window->days().storeReading(1, clock.now(), QStringLiteral("229.0")); // row of 10:30:00
    EXPECT_EQ(ui().Label7->text(), QStringLiteral("данные за 15.12.2026"));
    EXPECT_EQ(seenGrid(), QStringLiteral("tabl"));

    // Another day: loaded into tabl0, in front, named in the label.
    pick(QDate(2026, 12, 14));
    EXPECT_FALSE(boxOpen());
    EXPECT_EQ(seenGrid(), QStringLiteral("tabl0"));
    EXPECT_EQ(ui().Label7->text(), QStringLiteral("данные за 14.12.2026"));
    EXPECT_EQ(ui().tabl0->model()->rowCount(), 5761);
    EXPECT_EQ(ui().tabl0->model()->index(9, 1).data().toString(), QStringLiteral("210.0"));
    EXPECT_EQ(ui().tabl0->columnWidth(3), 120);

    // A range of that day, then back to the day.
    setTimes(QStringLiteral("00:02:20"), QStringLiteral("00:03:00"));
    ui().b1->click();
    EXPECT_EQ(seenGrid(), QStringLiteral("tabl1"));
    ASSERT_EQ(ui().tabl1->model()->rowCount(), 4);
    EXPECT_EQ(firstCell(ui().tabl1), QStringLiteral("00:02:15"));
    EXPECT_EQ(firstCell(ui().tabl1, 1), QStringLiteral("210.0"));
    EXPECT_EQ(ui().tabl1->model()->index(3, 2).data().toString(), QStringLiteral("отсутствует"));
    ui().b2->click();
    EXPECT_EQ(seenGrid(), QStringLiteral("tabl0"));

    // "Сегодня" with a range on screen: the range stays, the picker and label go to today.
    ui().b1->click();
    ui().SpeedButton2->click();
    EXPECT_EQ(seenGrid(), QStringLiteral("tabl1"));
    EXPECT_EQ(ui().name->date(), QDate(2026, 12, 15));
    EXPECT_EQ(ui().Label7->text(), QStringLiteral("данные за 15.12.2026"));
    EXPECT_FALSE(boxOpen()); // setting the picker is not the user's pick
    ui().b2->click();
    EXPECT_EQ(seenGrid(), QStringLiteral("tabl"));

    // Today's range comes from the live table, with the reading that is not on disk yet.
    setTimes(QStringLiteral("10:30:00"), QStringLiteral("10:30:00"));
    pressKey(ui().FMask, Qt::Key_Return);
    EXPECT_EQ(seenGrid(), QStringLiteral("tabl1"));
    ASSERT_EQ(ui().tabl1->model()->rowCount(), 1);
    EXPECT_EQ(firstCell(ui().tabl1, 1), QStringLiteral("229.0"));

    // Entering the page shows the live table in front of the range.
    ui().Page->setCurrentIndex(0);
    pick(QDate(2026, 12, 14));
    ui().Page->setCurrentIndex(3);
    EXPECT_EQ(seenGrid(), QStringLiteral("tabl"));
    EXPECT_EQ(ui().name->date(), QDate(2026, 12, 15));
    EXPECT_EQ(ui().Label7->text(), QStringLiteral("данные за 15.12.2026"));

    // A day without a file after another day was shown: the box, tabl0 hidden, and the picker
    // and label back at the day on screen, the live one.
    pick(QDate(2026, 12, 14));
    EXPECT_EQ(seenGrid(), QStringLiteral("tabl0"));
    pick(QDate(2026, 12, 10));
    EXPECT_EQ(takeBox().first, QStringLiteral("Ошибка! Данных нет!"));
    EXPECT_FALSE(page().grids().isShown(ui::HistoryGrid::Day));
    EXPECT_EQ(seenGrid(), QStringLiteral("tabl"));
    EXPECT_EQ(ui().name->date(), QDate(2026, 12, 15));
    EXPECT_EQ(ui().Label7->text(), QStringLiteral("данные за 15.12.2026"));

    // Today's date loads today's file as last written, in front of the live table (picked
    // from another day, since the picker is at today already).
    pick(QDate(2026, 12, 14));
    pick(QDate(2026, 12, 15));
    EXPECT_FALSE(boxOpen());
    EXPECT_EQ(seenGrid(), QStringLiteral("tabl0"));
    EXPECT_TRUE(ui().tabl0->model()->index(2520, 1).data().toString().isEmpty()); // 10:30:00, not saved

    // None of it touched the live table or its file.
    EXPECT_EQ(window->days().grid().cell(1, 2521), QStringLiteral("229.0"));
    EXPECT_EQ(window->days().grid().rowCount(), kDayRows);
    EXPECT_EQ(readFile(file(QStringLiteral("151226"))), todayFile);
}

TEST_F(HistoryPageTest, TimeFieldsAcceptABlankFirstHourDigitAndRefuseOtherGaps)
{
    pick(QDate(2026, 12, 14));
    // A blank first hour digit reads as a leading blank.
    ui().SMask->setFocus();
    ui().SMask->setText(QStringLiteral("12:00:00"));
    ui().SMask->setCursorPosition(0);
    pressKey(ui().SMask, Qt::Key_Delete);
    EXPECT_EQ(ui().SMask->displayText(), QStringLiteral("_2:00:00"));
    ui().FMask->setText(QStringLiteral("02:00:00"));
    pressKey(ui().SMask, Qt::Key_Enter);
    EXPECT_FALSE(boxOpen());
    ASSERT_EQ(seenGrid(), QStringLiteral("tabl1"));
    EXPECT_EQ(ui().tabl1->model()->rowCount(), 1);
    EXPECT_EQ(firstCell(ui().tabl1), QStringLiteral("02:00:00"));

    // A blank after a digit: a conversion error, the grids as they were.
    ui().FMask->setText(QStringLiteral("02:00:00"));
    ui().FMask->setCursorPosition(4);
    pressKey(ui().FMask, Qt::Key_Delete);
    EXPECT_EQ(ui().FMask->displayText(), QStringLiteral("02:0_:00"));
    pressKey(ui().FMask, Qt::Key_Return);
    const auto [text, details] = takeBox();
    EXPECT_EQ(text, QStringLiteral("Ошибка преобразования: «0 » не является целым числом"));
    EXPECT_EQ(ui().tabl1->model()->rowCount(), 1);
    EXPECT_EQ(firstCell(ui().tabl1), QStringLiteral("02:00:00"));

    // An end before the start: the header alone.
    setTimes(QStringLiteral("12:00:00"), QStringLiteral("11:00:00"));
    ui().b1->click();
    EXPECT_EQ(ui().tabl1->model()->rowCount(), 0);
    EXPECT_EQ(ui().tabl1->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Дата/Время"));
    EXPECT_EQ(seenGrid(), QStringLiteral("tabl1"));
}

TEST_F(HistoryPageTest, ExportWritesTheFirstShownGridBesideTheProgramOrInTheWorkingDirectory)
{
    page().setProgramDir(QStringLiteral("/proc")); // not writable, like /usr/bin for a user
    std::vector<bool> finished;
    QObject::connect(&page(), &ui::HistoryPage::exportFinished,
                     [&](bool ok, const QString &) { finished.push_back(ok); });
    const QString workbook = QDir(dir.path()).absoluteFilePath(QStringLiteral("141226.xls"));

    // Another day with a range of it in front: the export takes the day, selected rows 10-20.
    pick(QDate(2026, 12, 14));
    ui().tabl0->selectionModel()->select(
        QItemSelection(ui().tabl0->model()->index(9, 0), ui().tabl0->model()->index(19, 3)),
        QItemSelectionModel::ClearAndSelect);
    setTimes(QStringLiteral("12:00:00"), QStringLiteral("12:00:00"));
    ui().b1->click();
    ASSERT_EQ(seenGrid(), QStringLiteral("tabl1"));
    ui().SpeedButton1->click();
    EXPECT_EQ(window->cursor().shape(), Qt::WaitCursor);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }, 20s));
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(ui().SpeedButton1->isEnabled());
    EXPECT_EQ(takeBox(), std::pair(QStringLiteral("Архив за 14.12.2026 сохранен!"), workbook));
    XlsContents xls = readXls(workbook);
    EXPECT_EQ(xls.sheets, QStringList{QStringLiteral("Архив за 141226")});
    ASSERT_EQ(xls.rows.size(), 12u); // the header and grid rows 10 to 20
    EXPECT_EQ(xls.rows[0][0], QStringLiteral("Дата/Время"));
    EXPECT_EQ(xls.rows[1][0], QStringLiteral("00:02:15"));
    EXPECT_EQ(xls.rows[1][1], QStringLiteral("210.0"));

    // A failed pick leaves the picker at the live table's day, which names the file; one
    // selected row is the whole day.
    ui().SpeedButton2->click();
    ui().b2->click();
    pick(QDate(2026, 12, 10)); // no file: tabl stays the one exported
    takeBox();
    ui().tabl->selectRow(5);
    ui().SpeedButton1->click();
    ASSERT_TRUE(waitFor([&] { return finished.size() == 2; }, 20s));
    EXPECT_EQ(takeBox().first, QStringLiteral("Архив за 15.12.2026 сохранен!"));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("101226.xls"))));
    xls = readXls(file(QStringLiteral("151226.xls")));
    EXPECT_EQ(xls.sheets, QStringList{QStringLiteral("Архив за 151226")});
    ASSERT_EQ(xls.rows.size(), 5762u);
    EXPECT_EQ(xls.rows[5761][0], QStringLiteral("24:00:00"));

    // Nowhere to write: the failure box with the place tried, no file, the cursor back.
    ASSERT_TRUE(QFile::remove(file(QStringLiteral("151226.xls"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("151226.xls")));
    ui().SpeedButton1->click();
    ASSERT_TRUE(waitFor([&] { return finished.size() == 3; }, 20s));
    EXPECT_FALSE(finished.back());
    const auto [text, details] = takeBox();
    EXPECT_EQ(text, QStringLiteral("Ошибка! Архив не сохранен!"));
    EXPECT_TRUE(details.startsWith(QDir(dir.path()).absoluteFilePath(QStringLiteral("151226.xls"))))
        << details.toStdString();
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(
        QDir(dir.path()).entryList({QStringLiteral("*.xls.*")}, QDir::Files | QDir::Hidden).isEmpty());
}

// After a pick of a day without a file, "Установить" and the export take the readings on screen
// and name them after their own day: the live day behind another day's table, and another
// day's range in front of the live table.
TEST_F(HistoryPageTest, AFailedPickLeavesRangeAndExportNamedAfterTheDayOnScreen)
{
    page().setProgramDir(dir.path());
    int finished = 0;
    QObject::connect(&page(), &ui::HistoryPage::exportFinished, [&](bool, const QString &) { ++finished; });
    window->days().storeReading(1, clock.now(), QStringLiteral("229.0")); // row of 10:30:00
    auto exportShown = [&](const QString &dateName, const QString &message) {
        ui().SpeedButton1->click();
        const int before = finished;
        EXPECT_TRUE(waitFor([&] { return finished > before; }, 20s));
        EXPECT_EQ(takeBox().first, message);
        return readXls(file(dateName + QStringLiteral(".xls")));
    };

    // Another day in front, then a day without a file: the live table on screen.
    pick(QDate(2026, 12, 14));
    pick(QDate(2026, 12, 10));
    EXPECT_EQ(takeBox().first, QStringLiteral("Ошибка! Данных нет!"));
    ASSERT_EQ(seenGrid(), QStringLiteral("tabl"));
    EXPECT_EQ(ui().name->date(), QDate(2026, 12, 15));
    EXPECT_EQ(ui().Label7->text(), QStringLiteral("данные за 15.12.2026"));
    setTimes(QStringLiteral("10:30:00"), QStringLiteral("10:30:00"));
    ui().b1->click();
    ASSERT_EQ(seenGrid(), QStringLiteral("tabl1"));
    ASSERT_EQ(ui().tabl1->model()->rowCount(), 1);
    EXPECT_EQ(firstCell(ui().tabl1, 1), QStringLiteral("229.0"))
        << "the live reading, not the other day's gap";
    XlsContents xls = exportShown(QStringLiteral("151226"), QStringLiteral("Архив за 15.12.2026 сохранен!"));
    EXPECT_EQ(xls.sheets, QStringList{QStringLiteral("Архив за 151226")});
    ASSERT_EQ(xls.rows.size(), 2u);
    EXPECT_EQ(xls.rows[1][1], QStringLiteral("229.0"));

    // A range of another day in front, then a day without a file: that range stays on screen
    // and names the picker, the label, a new range and the export.
    pick(QDate(2026, 12, 14));
    setTimes(QStringLiteral("00:02:15"), QStringLiteral("00:02:45"));
    ui().b1->click();
    pick(QDate(2026, 12, 9));
    EXPECT_EQ(takeBox().first, QStringLiteral("Ошибка! Данных нет!"));
    ASSERT_EQ(seenGrid(), QStringLiteral("tabl1"));
    EXPECT_EQ(ui().name->date(), QDate(2026, 12, 14));
    EXPECT_EQ(ui().Label7->text(), QStringLiteral("данные за 14.12.2026"));
    xls = exportShown(QStringLiteral("141226"), QStringLiteral("Архив за 14.12.2026 сохранен!"));
    EXPECT_EQ(xls.sheets, QStringList{QStringLiteral("Архив за 141226")});
    ASSERT_EQ(xls.rows.size(), 4u);
    EXPECT_EQ(xls.rows[1][1], QStringLiteral("210.0"));
    setTimes(QStringLiteral("12:00:00"), QStringLiteral("12:00:00"));
    ui().b1->click();
    ASSERT_EQ(ui().tabl1->model()->rowCount(), 1);
    EXPECT_EQ(firstCell(ui().tabl1, 1), QStringLiteral("211.0"));
    for (const char *name : {"101226.xls", "091226.xls"})
        EXPECT_FALSE(QFile::exists(file(QString::fromLatin1(name)))) << name;
}

TEST_F(HistoryPageTest, TheChartShowsTheGridOnScreenWithGapsAndGrowsWithTheLiveDay)
{
    pick(QDate(2026, 12, 14));
    ui().ChartButton->click();
    ui::DayChartWindow *chart = page().lastChart();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isVisible());
    EXPECT_FALSE(chart->isModal());
    EXPECT_TRUE(chart->windowTitle().contains(QStringLiteral("14.12.2026")));
    // Mains: rows 10-12 a line, "NA" a gap, rows 20 and 2881 single points.
    ASSERT_EQ(chart->lines(0).size(), 1u);
    EXPECT_EQ(chart->lines(0)[0]->count(), 3);
    EXPECT_DOUBLE_EQ(chart->lines(0)[0]->at(0).y(), 210.0);
    EXPECT_EQ(chart->points(0)->count(), 2);
    // Temperature: "отсутствует" breaks it the same way.
    ASSERT_EQ(chart->lines(1).size(), 1u);
    EXPECT_EQ(chart->lines(1)[0]->count(), 3);
    EXPECT_LE(chart->axisY(0)->min(), 210.0);
    EXPECT_GE(chart->axisY(0)->max(), 212.0);
    // Zoom by a dragged rectangle, back to the whole day with a right click.
    EXPECT_EQ(chart->view()->rubberBand(), QChartView::RectangleRubberBand);
    chart->chart()->zoomIn(QRectF(chart->chart()->plotArea().center(), QSizeF(40, 40)));
    ASSERT_TRUE(chart->chart()->isZoomed());
    EXPECT_LT(chart->chart()->axes(Qt::Horizontal).front()->property("max").toDouble(), 24.0);
    const QPoint inside = chart->view()->mapFromScene(chart->chart()->plotArea().center());
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, inside, chart->view()->viewport()->mapToGlobal(inside), Qt::RightButton,
                          type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(chart->view()->viewport(), &click);
    }
    EXPECT_FALSE(chart->chart()->isZoomed());
    EXPECT_DOUBLE_EQ(chart->chart()->axes(Qt::Horizontal).front()->property("max").toDouble(), 24.0);

    const QString png = file(QStringLiteral("chart.png"));
    ASSERT_TRUE(chart->savePng(png));
    EXPECT_FALSE(QImage(png).isNull());

    // The live day: readings that arrive later join the open chart.
    ui().SpeedButton2->click();
    ui().ChartButton->click();
    ui::DayChartWindow *live = page().lastChart();
    ASSERT_NE(live, chart);
    EXPECT_TRUE(live->lines(2).empty());
    EXPECT_EQ(live->points(2)->count(), 0);
    for (int i = 0; i < 4; ++i) {
        window->days().storeReading(3, clock.now(), QStringLiteral("27.%1").arg(i));
        clock.advanceSeconds(15);
    }
    ASSERT_TRUE(waitFor([&] { return live->lines(2).size() == 1; }, 3s));
    EXPECT_EQ(live->lines(2)[0]->count(), 4);
    EXPECT_DOUBLE_EQ(live->lines(2)[0]->at(3).y(), 27.3);
}
