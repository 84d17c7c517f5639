// The unit model as its readers see it: one snapshot taken (a shared pointer copied under a
// short lock), with and without a writer publishing at the polling's pace on another thread.
#include "unit/UnitState.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>

using namespace kestrel;

namespace {

void fill(UnitState &unit)
{
    unit.update([](UnitSnapshot &s) {
        const char *list = "YcmnxBg>kEsoNlLMuOCFjPfQ0456";
        for (const char *c = list; *c != 0; ++c)
            s.replies[*c] = UnitReading{QStringLiteral("229.4"), QStringLiteral("229.4"), QDateTime()};
        s.model = QStringLiteral("SMART-UPS 700");
    });
}

void BM_SnapshotRead(benchmark::State &state)
{
    UnitState unit;
    fill(unit);
    for (auto _ : state) {
        UnitSnapshotPtr s = unit.snapshot();
        benchmark::DoNotOptimize(s->sequence);
    }
}
BENCHMARK(BM_SnapshotRead);

// The writer publishes a reply every 250 ms, as polling does (four exchanges a second).
void BM_SnapshotReadWhilePolled(benchmark::State &state)
{
    UnitState unit;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        fill(unit); // the model's one writer is this thread
        while (!stop.load()) {
            unit.update([](UnitSnapshot &s) { s.replies['L'].raw = QStringLiteral("230.1"); });
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    for (auto _ : state) {
        UnitSnapshotPtr s = unit.snapshot();
        benchmark::DoNotOptimize(s->sequence);
    }
    stop = true;
    writer.join();
}
BENCHMARK(BM_SnapshotReadWhilePolled);

// The writer's side: one reply taken into a new snapshot and published.
void BM_PublishOneReply(benchmark::State &state)
{
    UnitState unit;
    fill(unit);
    for (auto _ : state)
        unit.update([](UnitSnapshot &s) { s.replies['L'].raw = QStringLiteral("230.1"); });
}
BENCHMARK(BM_PublishOneReply);

} // namespace

BENCHMARK_MAIN();
