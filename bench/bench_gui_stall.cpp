// The whole program window during the search for the UPS: the longest stall of the GUI event
// loop (a 1 ms timer notes the largest gap between its ticks) and the time from start to the
// working window, once with the unit on COM2 (COM1 holds a unit that never answers) and once
// with it on COM1, where the time is set against the floor of the search's own waits.

#include "BenchSupport.h"
#include "common/Clock.h"
#include "common/Waits.h"
#include "link/PortMap.h"
#include "protocol/ModelTable.h"
#include "sim/SimulatedUps.h"
#include "sim/UnitTables.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

constexpr int kReplyDelayMs = 100; // real units answer most queries in 60 to 200 ms

struct Outcome
{
    bool shown = false;
    double toWorkingMs = 0;
    double maxGapMs = 0;
    double closeMs = 0;
    QByteArray received;     // what the unit that answered got, up to the end of the first pass
    double firstProbeMs = 0; // from start to the unit's receiving its first byte
};

sim::SimOptions pacedUnit()
{
    sim::SimOptions o;
    o.paced = true;
    o.replyDelayMs = kReplyDelayMs;
    return o;
}

Outcome runSearch(const QString &com1, const QString &com2, sim::SimulatedUps &unit)
{
    Outcome out;
    QTemporaryDir dir;
    QFile ini(QDir(dir.path()).filePath(QString::fromLatin1(PortMap::kFileName)));
    if (!ini.open(QIODevice::WriteOnly))
        return out;
    ini.write(QStringLiteral("COM1=%1\r\nCOM2=%2\r\n").arg(com1, com2).toUtf8());
    ini.close();

    SystemClock clock;
    QEventLoop loop;
    auto last = bench::SteadyClock::now();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = bench::SteadyClock::now();
        out.maxGapMs = std::max(out.maxGapMs, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });

    const auto start = bench::SteadyClock::now();
    auto window = std::make_unique<TForm1>(clock, dir.path(), QLocale(QLocale::Russian));
    window->show();
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (window->ui.Panel->isVisible()) {
            out.shown = true;
            out.toWorkingMs = bench::msSince(start);
            out.received = unit.received();
            for (const sim::LoggedByte &b : unit.log()) {
                if (b.fromHost) {
                    out.firstProbeMs = std::chrono::duration<double, std::milli>(b.when - start).count();
                    break;
                }
            }
            loop.quit();
        }
    });
    QTimer::singleShot(120s, &loop, &QEventLoop::quit);
    last = bench::SteadyClock::now();
    ticker.start();
    watch.start();
    loop.exec();
    ticker.stop();
    watch.stop();

    // Closing must end the link thread and free the window within a bounded time.
    std::atomic<bool> closed{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 100 && !closed; ++i)
            std::this_thread::sleep_for(100ms);
        if (!closed) {
            std::fprintf(stderr, "bench_gui_stall: the window did not close within 10 s\n");
            std::_Exit(3);
        }
    });
    const auto closing = bench::SteadyClock::now();
    window->close();
    window.reset();
    closed = true;
    watchdog.join();
    out.closeMs = bench::msSince(closing);
    return out;
}

// The waits of one exchange whose answer comes back: the unit's delay, the reply with its
// CR LF on the line, then the quiet read that ends it.
double exchangeFloor(const sim::SimulatedUps &unit, char command)
{
    const double bytes = static_cast<double>(unit.reply(command).size()) + 2;
    return kReplyDelayMs + bytes * bench::kByteMs + waits::ByteRead.count();
}

double silentExchange()
{
    return 16.0 * waits::ByteRead.count() + 15.0 * waits::ReadRetry.count();
}

// Floor of a first search that finds the unit on COM1, in two parts. Up to the "Y" probe: the
// first-run wait, both ports' open pauses, the drain of preparing COM1 and the probe wait.
// From the probe on: every exchange the unit saw (the probe, the model queries, the first
// pass) and the drain before the first pass; the first pass ends with the NUL command (100 ms,
// a drain, and no answer).
struct SearchFloor
{
    double toProbe = 0;
    double fromProbe = 0;
    int exchanges = 0;
};

SearchFloor com1Floor(const sim::SimulatedUps &unit, const QByteArray &received)
{
    SearchFloor f;
    f.toProbe = waits::SearchFirst.count() + 2.0 * waits::PortOpen.count() + waits::ByteRead.count() +
                waits::Probe.count();
    f.fromProbe = waits::ByteRead.count();
    for (const char c : received) {
        ++f.exchanges;
        if (c == '\0') {
            f.fromProbe += waits::NulDrain.count() + waits::ByteRead.count() + silentExchange();
            break;
        }
        f.fromProbe += exchangeFloor(unit, c);
    }
    return f;
}

void report(const char *title, const Outcome &o)
{
    std::printf("  %s: working window %s after %.0f ms; longest GUI stall %.1f ms (goal < 20 ms); "
                "closed in %.0f ms\n",
                title, o.shown ? "shown" : "NOT shown", o.toWorkingMs, o.maxGapMs, o.closeMs);
}

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    std::printf("bench_gui_stall: the whole window during the search, units paced at 2400 bit/s, "
                "reply delay %d ms\n",
                kReplyDelayMs);
    bench::printLoad("before");

    int status = 0;
    {
        sim::SimulatedUps silent(pacedUnit());
        sim::SimulatedUps unit(pacedUnit());
        if (!silent.start() || !unit.start())
            return 1;
        silent.setFault(sim::Fault::Silent);
        const Outcome o = runSearch(silent.devicePath(), unit.devicePath(), unit);
        report("UPS on COM2 (COM1 silent)", o);
        status |= o.shown ? 0 : 1;
        bench::printLoad("after COM2");
    }
    {
        sim::SimulatedUps unit(pacedUnit());
        if (!unit.start())
            return 1;
        const Outcome o =
            runSearch(unit.devicePath(), QStringLiteral("/dev/kestrel-bench-no-such-port"), unit);
        report("UPS on COM1", o);
        status |= o.shown ? 0 : 1;
        const SearchFloor f = com1Floor(unit, o.received);
        const double floor = f.toProbe + f.fromProbe;
        std::printf("  UPS on COM1: floor of the search's waits %.0f ms = %.0f to the probe + %.0f for %d "
                    "exchanges; start to working window / floor = %.3f\n",
                    floor, f.toProbe, f.fromProbe, f.exchanges, o.toWorkingMs / floor);
        std::printf("  UPS on COM1: the probe came %.0f ms after start (floor %.0f), the working window "
                    "%.0f ms after it (floor %.0f)\n",
                    o.firstProbeMs, f.toProbe, o.toWorkingMs - o.firstProbeMs, f.fromProbe);
        bench::printLoad("after COM1");
    }

    std::printf("  both windows closed and freed; the program ends\n");
    return status;
}
