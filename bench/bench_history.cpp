// The history page: the export of a full day (its snapshot on the GUI thread and the file
// built and written on the worker), loading another day into tabl0 and showing it, applying
// a full-day range, and opening the chart of a full day, all through the real window.

#include "BenchSupport.h"
#include "common/Clock.h"
#include "records/DayFile.h"
#include "records/DayGrid.h"
#include "records/SpreadsheetExport.h"
#include "sim/SimulatedUps.h"
#include "ui/DayChartWindow.h"
#include "ui/HistoryPage.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QChartView>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

using namespace kestrel;

namespace {

// Every slot of the day filled with the three readings, as at the end of a day of polling.
DayGrid fullDay()
{
    // The three columns cycle with periods 17, 11 and 7, so neighbouring rows differ and the same
    // triple returns only after 1309 rows. Row 20, for example, gets 220.0 + 3 x 0.6 = 221.8, then
    // 30.0 + 9 x 0.4 = 33.6, then 27.0 + 6 x 0.1 = 27.60.
    DayGrid grid;
    prepareDayTable(grid);
    for (int row = 1; row < kDayRows; ++row) {
        grid.setCell(1, row, QStringLiteral("%1").arg(220.0 + row % 17 * 0.6, 0, 'f', 1));
        grid.setCell(2, row, QStringLiteral("%1").arg(30.0 + row % 11 * 0.4, 0, 'f', 1));
        grid.setCell(3, row, QStringLiteral("%1").arg(27.0 + row % 7 * 0.1, 0, 'f', 2));
    }
    return grid;
}

// Times exportRows alone. The grid is built once outside the loop, and DoNotOptimize keeps the
// compiler from dropping a result nobody reads.
void BM_ExportSnapshot(benchmark::State &state)
{
    const DayGrid day = fullDay();
    for (auto _ : state)
        benchmark::DoNotOptimize(exportRows(day, 1, 1));
    state.SetLabel("GUI thread part of the export, goal < 20 ms");
}
BENCHMARK(BM_ExportSnapshot)->Unit(benchmark::kMillisecond);

// Runs the snapshot and the file writing one after the other on this thread, so the figure is
// their sum. Each iteration writes to the same path, and the size is read once after the last.
void BM_ExportFullDay(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("151226.xls"));
    const DayGrid day = fullDay();
    for (auto _ : state) {
        if (!SaveAsExcelFile(exportRows(day, 1, 1), file, QStringLiteral("151226")))
            state.SkipWithError("export failed");
    }
    state.counters["file_bytes"] = double(QFileInfo(file).size());
    state.SetLabel("snapshot + BIFF8 + compound file + write, goal < 100 ms");
}
BENCHMARK(BM_ExportFullDay)->Unit(benchmark::kMillisecond);

// The real window with the history page entered; no unit answers.
class Window
{
public:
    Window()
    {
        // Both COM entries below name this one mute unit, so the search for a UPS finds nothing
        // that answers during the measurements.
        m_silent.start();
        m_silent.setFault(sim::Fault::Silent);
        QFile ini(m_dir.filePath(QStringLiteral("comports.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write(QStringLiteral("COM1=%1\nCOM2=%1\n").arg(m_silent.devicePath()).toUtf8());
        ini.close();
        // The port list and both day files must be in the directory before the window is built on
        // it. The names are day, month, year: 131226 and 141226 are the two days before the
        // clock's 15 December 2026.
        const DayGrid day = fullDay();
        SaveDay(m_dir.filePath(QStringLiteral("131226")), day);
        SaveDay(m_dir.filePath(QStringLiteral("141226")), day);
        m_window = std::make_unique<TForm1>(m_clock, m_dir.path(), QLocale(QLocale::Russian));
        m_window->show();
        // With no unit answering, the panel and its pages are shown by hand. A table on a hidden
        // page would not be painted, and its repaint would cost nothing.
        m_window->ui.Panel->show();
        m_window->ui.Page->show();
        m_window->ui.Page->setCurrentIndex(ui::HistoryPage::kPageIndex);
        QApplication::processEvents();
    }
    ~Window() { m_window->close(); }
    TForm1 &operator*() { return *m_window; }
    TForm1 *operator->() { return m_window.get(); }

private:
    QTemporaryDir m_dir;
    ManualClock m_clock{QDateTime(QDate(2026, 12, 15), QTime(10, 30, 5))};
    sim::SimulatedUps m_silent;
    // Declared last so that it is destroyed first, while the directory, clock and unit it was
    // built on still exist.
    std::unique_ptr<TForm1> m_window;
};

void BM_LoadAnotherDay(benchmark::State &state)
{
    Window w;
    int i = 0;
    for (auto _ : state) {
        // The date alternates between the 13th and the 14th. Setting a QDateEdit to the date it
        // already holds emits no change signal, so a fixed date would load the file at most once.
        w->ui.name->setDate(QDate(2026, 12, 13 + (i++ % 2))); // a change every time: nameChange
        // repaint draws before it returns, which puts the painting inside the timed iteration;
        // update would only queue it.
        w->ui.tabl0->repaint();
    }
    if (!w->ui.tabl0->isVisible())
        state.SkipWithError("tabl0 not shown");
    state.SetLabel("full day file into tabl0, painted, goal < 50 ms");
}
BENCHMARK(BM_LoadAnotherDay)->Unit(benchmark::kMillisecond);

void BM_ApplyFullDayRange(benchmark::State &state)
{
    Window w;
    // The day is loaded once, before the loop, so only applying the range and painting are timed.
    w->ui.name->setDate(QDate(2026, 12, 14));
    w->ui.SMask->setText(QStringLiteral("00:00:00"));
    w->ui.FMask->setText(QStringLiteral("23:59:59"));
    for (auto _ : state) {
        w->history().b1Click();
        w->ui.tabl1->repaint();
    }
    // 5760 rows is one for every 15 seconds of 24 hours (86400 / 15), so a range that lost even
    // one row at either end is reported as an error.
    if (w->ui.tabl1->model()->rowCount() != 5760)
        state.SkipWithError("range not applied");
    state.SetLabel("5760 rows into tabl1, painted, goal < 20 ms");
}
BENCHMARK(BM_ApplyFullDayRange)->Unit(benchmark::kMillisecond);

void BM_OpenChart(benchmark::State &state)
{
    Window w;
    w->ui.name->setDate(QDate(2026, 12, 14));
    for (auto _ : state) {
        w->history().ChartButtonClick();
        ui::DayChartWindow *chart = w->history().lastChart();
        chart->view()->repaint();
        // Each iteration opens a new chart window. It is deleted with the timer stopped, so
        // windows do not pile up and their destruction stays out of the result.
        state.PauseTiming();
        delete chart;
        state.ResumeTiming();
    }
    state.SetLabel("3 x 5761 readings, shown and painted, goal < 200 ms");
}
BENCHMARK(BM_OpenChart)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so the variable has to be
    // set before that. The windows then need no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    bench::printLoad("before");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
