// The records on disk: appending message-log lines, and writing and reading a full day table.

#include "records/DayFile.h"
#include "records/DayGrid.h"
#include "records/MessageLog.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>

using namespace kestrel;

namespace {

// Every slot of the day filled with the three readings, as at the end of a day of polling.
DayGrid fullDay()
{
    DayGrid grid;
    prepareDayTable(grid);
    // Row 0 and column 0 stay as prepareDayTable left them. The remainders make neighbouring rows
    // differ: row 18 gets 220.6 (18 % 17 = 1), 32.8 (18 % 11 = 7) and 27.40 (18 % 7 = 4).
    for (int row = 1; row < kDayRows; ++row) {
        grid.setCell(1, row, QStringLiteral("%1").arg(220.0 + row % 17 * 0.6, 0, 'f', 1));
        grid.setCell(2, row, QStringLiteral("%1").arg(30.0 + row % 11 * 0.4, 0, 'f', 1));
        grid.setCell(3, row, QStringLiteral("%1").arg(27.0 + row % 7 * 0.1, 0, 'f', 2));
    }
    return grid;
}

void BM_WriteReport(benchmark::State &state)
{
    QTemporaryDir dir;
    // Declared after the directory, so the log is destroyed first, before QTemporaryDir removes
    // the folder.
    MessageLog log(QDir(dir.path()).filePath(QStringLiteral("report.txt")));
    log.setAutoSave(true);
    const QString line = QStringLiteral("12:00:07 сбой сети");
    for (auto _ : state)
        log.WriteReport(line);
    // Each iteration writes one line, so the iteration count is also the item count and the rate
    // reads as lines per second.
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("lines, autosave on");
}
BENCHMARK(BM_WriteReport)->Unit(benchmark::kMicrosecond);

void BM_SaveDay(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("020326"));
    // Built before the loop so that filling the table is not timed.
    const DayGrid grid = fullDay();
    for (auto _ : state) {
        if (!SaveDay(file, grid))
            state.SkipWithError("SaveDay failed");
    }
    state.SetLabel("4 x 5762, goal < 5 ms");
}
BENCHMARK(BM_SaveDay)->Unit(benchmark::kMillisecond);

void BM_LoadDay(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("020326"));
    if (!SaveDay(file, fullDay())) {
        state.SkipWithError("SaveDay failed");
        return;
    }
    // One grid serves the whole loop, so each load after the first starts from the table the
    // previous one left.
    DayGrid grid;
    for (auto _ : state) {
        if (LoadDay(file, grid) != LoadStatus::Ok)
            state.SkipWithError("LoadDay failed");
    }
    state.SetLabel("4 x 5762, goal < 5 ms");
}
BENCHMARK(BM_LoadDay)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
