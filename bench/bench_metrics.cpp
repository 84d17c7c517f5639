// One scrape of /metrics over loopback: connect, request, read the page to the server's close.
// The unit model holds the simulated unit's replies to the whole poll list. Also the page
// rendering alone, without the socket. The figure to watch is the 99th percentile of a scrape
// (goal: under 1 ms).

#include "protocol/ModelTable.h"
#include "server/MetricsPage.h"
#include "server/MetricsServer.h"
#include "sim/UnitTables.h"
#include "unit/UnitState.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <vector>

using namespace kestrel;

namespace {

// Gives each letter of the poll list an entry, with "NA" where the simulated unit has no reply, so
// the page is rendered from a full set of readings.
void fill(UnitState &unit)
{
    unit.update([](UnitSnapshot &u) {
        const std::map<char, QByteArray> replies = sim::factoryReplies("GWD", "SMART-UPS 700");
        const QDateTime now = QDateTime::currentDateTime();
        for (const char c : QByteArrayView(kPollList)) {
            const auto it = replies.find(c);
            const QString raw = it == replies.end() ? QStringLiteral("NA") : QString::fromLatin1(it->second);
            u.replies[c] = UnitReading{raw, raw, now};
        }
        u.link = LinkPhase::Connected;
        u.portName = QStringLiteral("COM1");
        u.model = QStringLiteral("Smart-UPS 700");
        u.lastReadingAt = now;
        u.alerts = {{'!', 4}, {'$', 4}};
    });
}

// Opens a fresh connection per call and blocks in the socket's own waits, so no event loop is
// needed here. A failed connect returns an empty array; 5 s without data ends the loop with
// whatever has come so far.
QByteArray scrapeOnce(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray all;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        all += socket.readAll();
    // The last bytes can arrive together with the close, which ends the loop before they are read;
    // they are still in the socket's buffer.
    all += socket.readAll();
    return all;
}

void BM_RenderPage(benchmark::State &state)
{
    UnitState unit;
    fill(unit);
    // Taken once outside the loop, so neither filling the unit nor making the snapshot is timed.
    const UnitSnapshotPtr snapshot = unit.snapshot();
    for (auto _ : state)
        benchmark::DoNotOptimize(renderMetricsPage(*snapshot, QStringLiteral("2.0")));
}
BENCHMARK(BM_RenderPage);

void BM_Scrape(benchmark::State &state)
{
    UnitState unit;
    fill(unit);
    // Port 0 lets the system pick a free port; the scrapes ask server.port() for the real one.
    MetricsServer server(unit, ListenAddress{QStringLiteral("127.0.0.1"), 0}, {}, {}, QStringLiteral("2.0"));
    if (!server.start()) {
        state.SkipWithError("cannot listen on 127.0.0.1");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const QByteArray page = scrapeOnce(server.port());
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // The sample is already stored, so this check costs no measured time. It also catches the
        // empty array of a failed connect.
        if (!page.startsWith("HTTP/1.1 200 ")) {
            state.SkipWithError("scrape failed");
            return;
        }
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double p) {
        // With 2000 samples, p = 0.99 gives index 1980, leaving 19 slower ones above it. The min
        // keeps the index in range for p = 1.
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = ms.back();
}
// A fixed count keeps the number of samples behind the percentiles the same in each run, instead
// of letting the library choose it.
BENCHMARK(BM_Scrape)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
