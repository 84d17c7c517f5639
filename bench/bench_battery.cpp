// The battery passport's costs: three years of day files (1,100 of them) read at the first start
// on the loading thread while the window runs, and the passport computed again after a discharge.
#include "BenchSupport.h"
#include "GuiRun.h"
#include "battery/BatteryEvent.h"
#include "battery/BatteryKeeper.h"
#include "battery/BatteryReport.h"
#include "battery/DayTemperatureScan.h"
#include "common/Clock.h"
#include "monitor/Monitor.h"
#include "records/DayFile.h"
#include "sim/SimulatedUps.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <memory>

using namespace kestrel;

namespace {

constexpr int kDayFiles = 1100;

// A folder with 1,100 full day files before today and a battery.csv of three years of outages.
class History
{
public:
    History()
    {
        const QDate today = QDate::currentDate();
        DayGrid grid;
        prepareDayTable(grid);
        for (int d = 1; d <= kDayFiles; ++d) {
            const QDate day = today.addDays(-d);
            for (int r = 1; r < kDayRows; ++r) {
                grid.setCell(1, r, QStringLiteral("229.4"));
                grid.setCell(
                    2, r,
                    QString::number(31.0 + 5.0 * std::sin(day.dayOfYear() / 58.0) + r % 7 * 0.1, 'f', 1)
                        .rightJustified(5, QLatin1Char('0')));
                grid.setCell(3, r, QStringLiteral("27.30"));
            }
            SaveDay(m_dir.filePath(dayFileName(day)), grid);
        }
        QByteArray csv = batteryCsvHeader();
        BatteryEvent date;
        date.time = QDateTime(today.addDays(-kDayFiles), QTime(9, 0));
        date.kind = BatteryEventKind::BatteryDate;
        date.batteryDate = date.time.date();
        csv += formatBatteryLine(date);
        for (int i = 0; i < 100; ++i) {
            BatteryEvent e;
            e.time = QDateTime(today.addDays(-kDayFiles + 11 * i + 3), QTime(14, 0));
            e.kind = BatteryEventKind::Outage;
            e.minutes = 5.0 - 0.01 * i;
            e.load = 30 + i % 20;
            e.chargeStart = 100;
            e.chargeEnd = 80;
            e.sag = 2.0 + 0.002 * i + 0.01 * (i % 20);
            csv += formatBatteryLine(e);
        }
        QFile f(m_dir.filePath(QStringLiteral("battery.csv")));
        if (f.open(QIODevice::WriteOnly))
            f.write(csv);
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

History &history()
{
    static History h;
    return h;
}

// Reading the temperature column of every day file, as the loading thread does.
void BM_ScanDayFiles(benchmark::State &state)
{
    for (auto _ : state) {
        const std::vector<DayTemperature> days = scanDayFiles(history().path(), 8.0);
        if (days.size() != kDayFiles)
            state.SkipWithError("not every day file was read");
    }
    state.SetLabel("1,100 day files, page cache warm");
}
BENCHMARK(BM_ScanDayFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

// The computation alone, without the window: what the report does.
void BM_ComputePassport(benchmark::State &state)
{
    const PassportFiles files = readPassportFiles(history().path(), QDateTime::currentDateTime());
    for (auto _ : state)
        benchmark::DoNotOptimize(computePassport(files.inputs));
    state.SetLabel("1,100 days, 100 discharges");
}
BENCHMARK(BM_ComputePassport)->Unit(benchmark::kMillisecond);

// The real window on that folder, no unit answering.
class Window
{
public:
    // `folder`: the three years, or an empty folder to compare with.
    explicit Window(const QString &folder = history().path()) : m_folder(folder)
    {
        m_silent.start();
        m_silent.setFault(sim::Fault::Silent);
        QFile ini(m_folder + QStringLiteral("/comports.ini"));
        if (ini.open(QIODevice::WriteOnly))
            ini.write(QStringLiteral("COM1=%1\nCOM2=%1\n").arg(m_silent.devicePath()).toUtf8());
    }
    ~Window()
    {
        if (window)
            window->close();
    }
    void open()
    {
        window = std::make_unique<TForm1>(m_clock, m_folder, QLocale(QLocale::Russian));
        window->show();
        window->ui.Panel->show();
        window->ui.Page->show();
        window->ui.Page->setCurrentIndex(4);
    }
    std::unique_ptr<TForm1> window;

private:
    QString m_folder;
    SystemClock m_clock;
    sim::SimulatedUps m_silent;
};

// From the window's creation until the passport is on its page: the day files are read on the
// loading thread; the GUI thread's longest stall meanwhile is the figure that says whether the
// window stayed responsive.
void firstStart(benchmark::State &state, bool threeYears)
{
    double stall = 0;
    double loadedMs = 0;
    for (auto _ : state) {
        QTemporaryDir empty;
        Window w(threeYears ? history().path() : empty.path());
        const auto start = bench::SteadyClock::now();
        w.open();
        bool reached = false;
        // Both runs watch the window for at least 1.5 s: its first paint falls within either.
        double loadedAt = 0;
        stall = std::max(stall, bench::runUntil(
                                    [&] {
                                        if (loadedAt == 0 && w.window->monitor().battery()->loaded())
                                            loadedAt = bench::msSince(start);
                                        return loadedAt > 0 && bench::msSince(start) > 1500;
                                    },
                                    std::chrono::seconds(30), reached));
        loadedMs = loadedAt;
        if (!reached)
            state.SkipWithError("the passport never came");
    }
    state.counters["loaded_ms"] = loadedMs;
    state.counters["longest_gui_stall_ms"] = stall;
}

void BM_FirstStartWithThreeYears(benchmark::State &state)
{
    firstStart(state, true);
    state.SetLabel("window created to passport shown, goal < 2000 ms, GUI responsive");
}
BENCHMARK(BM_FirstStartWithThreeYears)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same window on an empty folder: the stalls of creating and first painting any window.
void BM_FirstStartEmptyFolder(benchmark::State &state)
{
    firstStart(state, false);
    state.SetLabel("the same, nothing to read: the window's own stalls");
}
BENCHMARK(BM_FirstStartEmptyFolder)->Unit(benchmark::kMillisecond)->Iterations(5);

// A discharge has been recorded: the whole passport again (three years of days, 100 discharges,
// today's table) and published to the model and the page.
void BM_PassportAfterADischarge(benchmark::State &state)
{
    Window w;
    w.open();
    bool reached = false;
    bench::runUntil([&] { return w.window->monitor().battery()->loaded(); }, std::chrono::seconds(30),
                    reached);
    if (!reached) {
        state.SkipWithError("the passport never came");
        return;
    }
    BatteryKeeper &keeper = *w.window->monitor().battery();
    for (auto _ : state)
        benchmark::DoNotOptimize(keeper.recompute());
    state.SetLabel("computed, published, page redrawn; goal < 10 ms");
}
BENCHMARK(BM_PassportAfterADischarge)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // As the program does (main.cpp): glibc would look at /etc/localtime at every conversion.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    bench::printLoad("before");
    const auto made = bench::SteadyClock::now();
    history();
    std::printf("%d day files written in %.0f ms\n", kDayFiles, bench::msSince(made));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
