// A soak run of the whole program (not a test): the window against a simulated unit behind a
// symbolic link, with faults injected at random for a set time (default 120 s, set
// KESTREL_SOAK_SECONDS=3600 for an hour): silence, garbage, NUL bytes, split and unterminated
// replies, alert storms, pulls and returns of the cable. Reports the readings taken (filled
// cells of the day table at the close) against those found in the day file, the messages
// written, resident memory at the start and the end, CPU, and the longest GUI stall.
// KESTREL_SOAK_SYNC_MS=300 makes every sync of the file writer that long, as on a slow disk, and
// holds the writer for it (otherwise the kernel syncs in the background).
// KESTREL_SOAK_STALLS=1 prints every GUI stall over 16 ms with what the GUI thread did in it, and
// tells the machine's pauses from the program's own by a sleeping reference thread on each CPU.
// KESTREL_SOAK_PRINT_MS=4 prints the shorter GUI stalls too, from 4 ms on.

#include "BenchSupport.h"
#include "common/Clock.h"
#include "link/PortMap.h"
#include "monitor/Monitor.h"
#include "records/DayFile.h"
#include "records/DayHistory.h"
#include "records/FileWriter.h"
#include "sim/SimulatedUps.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <random>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

long residentKb()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        std::getline(in, key);
    }
    return 0;
}

// A stretch of time in which a thread did not run: where it ended on the steady clock, and how
// long it was.
struct Gap
{
    double endMs;
    double lengthMs;
    double startMs() const { return endMs - lengthMs; }
};

double steadyMs(bench::SteadyClock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// The gaps of several threads as stretches in which at least one of them did not run, sorted
// and not overlapping.
std::vector<Gap> unionOf(std::vector<Gap> gaps)
{
    std::sort(gaps.begin(), gaps.end(), [](const Gap &a, const Gap &b) { return a.startMs() < b.startMs(); });
    std::vector<Gap> merged;
    for (const Gap &gap : gaps) {
        if (!merged.empty() && gap.startMs() <= merged.back().endMs) {
            const double start = merged.back().startMs();
            merged.back().endMs = std::max(merged.back().endMs, gap.endMs);
            merged.back().lengthMs = merged.back().endMs - start;
        } else {
            merged.push_back(gap);
        }
    }
    return merged;
}

// How much of `gap` lies inside `others`, which do not overlap one another.
double sharedMs(const Gap &gap, const std::vector<Gap> &others)
{
    double shared = 0;
    for (const Gap &other : others) {
        const double from = std::max(gap.startMs(), other.startMs());
        const double to = std::min(gap.endMs, other.endMs);
        shared += std::max(0.0, to - from);
    }
    return shared;
}

int filledReadings(const DayGrid &grid)
{
    int filled = 0;
    for (int c = 1; c < grid.columnCount(); ++c) {
        for (int r = 1; r < grid.rowCount(); ++r)
            filled += grid.cell(c, r).isEmpty() ? 0 : 1;
    }
    return filled;
}

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const char *env = std::getenv("KESTREL_SOAK_SECONDS");
    const int seconds = env ? std::atoi(env) : 120;
    const char *syncEnv = std::getenv("KESTREL_SOAK_SYNC_MS");
    const int syncMs = syncEnv ? std::atoi(syncEnv) : 0;
    std::printf("bench_soak: %d s of random faults against the whole program", seconds);
    if (syncMs > 0)
        std::printf(", every sync slowed to %d ms", syncMs);
    std::printf("\n");
    bench::printLoad("before");

    QTemporaryDir dir;
    const QString link = QDir(dir.path()).filePath(QStringLiteral("ups"));
    sim::SimOptions options;
    options.replyDelayMs = 60;
    options.demoMotion = true; // readings change, so every slot gets its own values
    sim::SimulatedUps ups(options);
    if (!ups.start() || !QFile::link(ups.devicePath(), link))
        return 1;
    QFile ini(QDir(dir.path()).filePath(QString::fromLatin1(PortMap::kFileName)));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write(QStringLiteral("COM1=%1\r\nCOM2=/dev/kestrel-soak-none\r\n").arg(link).toUtf8());
    ini.close();

    SystemClock clock;
    const long rssStart = residentKb();
    const double cpuStart = bench::processCpuMs();
    std::atomic<int> syncs{0};
    auto window = std::make_unique<TForm1>(clock, dir.path(), QLocale::c());
    // A slow disk: every sync made on the writer's own thread and held there, the worst the
    // writer can meet. Without it the kernel syncs in the background, as in the program.
    if (syncMs > 0) {
        FileWriter &writer = window->monitor().writer();
        writer.post([&writer, &syncs, syncMs] {
            writer.setSyncFunction([&syncs, syncMs](int fd) {
                ++syncs;
                std::this_thread::sleep_for(std::chrono::milliseconds(syncMs));
                return ::fdatasync(fd);
            });
        });
    }
    window->show();

    // The GUI's longest stall: the largest gap between the ticks of a 1 ms timer.
    double maxGapMs = 0;
    auto last = bench::SteadyClock::now();
    // With KESTREL_SOAK_STALLS, a watchdog names the call the GUI thread is in once it has not
    // ticked for 40 ms (its /proc syscall line: number and arguments).
    std::atomic<std::int64_t> lastTickNs{last.time_since_epoch().count()};
    std::atomic<bool> watching{true};
    const pid_t guiTid = static_cast<pid_t>(::syscall(SYS_gettid));
    std::thread watchdog;
    if (std::getenv("KESTREL_SOAK_STALLS")) {
        watchdog = std::thread([&] {
            std::int64_t reported = 0;
            while (watching) {
                std::this_thread::sleep_for(5ms);
                const std::int64_t tick = lastTickNs;
                const auto age = bench::SteadyClock::now().time_since_epoch().count() - tick;
                if (age < 40'000'000 || tick == reported)
                    continue;
                reported = tick;
                QFile call(QStringLiteral("/proc/self/task/%1/syscall").arg(guiTid));
                QFile wchan(QStringLiteral("/proc/self/task/%1/wchan").arg(guiTid));
                const QByteArray callLine = call.open(QIODevice::ReadOnly) ? call.readAll().trimmed() : "?";
                const QByteArray wchanLine =
                    wchan.open(QIODevice::ReadOnly) ? wchan.readAll().trimmed() : "?";
                std::fprintf(stderr, "GUI thread quiet for 40 ms, in: %s (%s)\n", callLine.constData(),
                             wchanLine.constData());
            }
        });
    }
    // KESTREL_SOAK_STALLS=1: every stall over a frame is printed with the event before it.
    const bool traceStalls = std::getenv("KESTREL_SOAK_STALLS") != nullptr;
    // Shorter stalls printed with KESTREL_SOAK_PRINT_MS are not counted as stalls.
    const char *printOver = std::getenv("KESTREL_SOAK_PRINT_MS");
    const double printOverMs = printOver ? std::atof(printOver) : 16.0;
    std::vector<Gap> guiStalls;
    // Beside it, on each CPU, a thread bound to it that does nothing but sleep 1 ms at a time. A
    // virtual machine's CPU is at times not run for tens of milliseconds. A GUI thread on another
    // CPU then stalls too: it spins in the kernel until the paused CPU finishes the timer that
    // woke it. The part of a GUI stall in which a reference thread did not run is the machine's;
    // the rest is the program's own.
    std::mutex referenceMutex;
    std::vector<Gap> referenceGaps;
    std::vector<std::thread> references;
    const unsigned cpus = traceStalls ? std::max(1u, std::thread::hardware_concurrency()) : 0;
    for (unsigned cpu = 0; cpu < cpus; ++cpu) {
        references.emplace_back([&, cpu] {
            cpu_set_t only;
            CPU_ZERO(&only);
            CPU_SET(cpu, &only);
            ::pthread_setaffinity_np(::pthread_self(), sizeof only, &only);
            auto before = bench::SteadyClock::now();
            while (watching) {
                std::this_thread::sleep_for(1ms);
                const auto now = bench::SteadyClock::now();
                const double ms = std::chrono::duration<double, std::milli>(now - before).count();
                // Late wake-ups of a few milliseconds are common here; leaving them out keeps a
                // stall of the program's own from being explained away by them.
                if (ms > 8.0) {
                    std::lock_guard lock(referenceMutex);
                    referenceGaps.push_back({steadyMs(now), ms});
                }
                before = now;
            }
        });
    }
    const char *lastEvent = "start";
    auto lastEventAt = last;
    rusage lastUsage{};
    // The window's first second (its first layout and paint: fonts loaded, text shaped) is
    // start-up, not a stall of the running program, and is reported on its own.
    bool measuring = false;
    double startupGapMs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = bench::SteadyClock::now();
        lastTickNs = now.time_since_epoch().count();
        const double gapMs = std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
        if (!measuring) {
            startupGapMs = std::max(startupGapMs, gapMs);
            ::getrusage(RUSAGE_THREAD, &lastUsage);
            return;
        }
        maxGapMs = std::max(maxGapMs, gapMs);
        if (traceStalls) {
            // What the GUI thread did in the gap: ran (CPU), waited for a CPU (preempted), slept in
            // a call (blocked); none of them: the machine itself did not run it.
            rusage usage{};
            ::getrusage(RUSAGE_THREAD, &usage);
            const auto cpuMs = [](const rusage &u) {
                return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
                       (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
            };
            if (gapMs > 16.0)
                guiStalls.push_back({steadyMs(now), gapMs});
            if (gapMs > printOverMs) {
                // The end's monotonic time lines the stall up with a profile taken beside the run
                // (perf record -k CLOCK_MONOTONIC).
                std::fprintf(stderr,
                             "stall %.1f ms, %.0f ms after %s: CPU %.1f ms, preempted %ld, blocked %ld; "
                             "ended at %.6f s\n",
                             gapMs, std::chrono::duration<double, std::milli>(now - lastEventAt).count(),
                             lastEvent, cpuMs(usage) - cpuMs(lastUsage),
                             usage.ru_nivcsw - lastUsage.ru_nivcsw, usage.ru_nvcsw - lastUsage.ru_nvcsw,
                             steadyMs(now) / 1e3);
            }
            lastUsage = usage;
        }
    });

    std::mt19937 random(2400);
    int pulls = 0, faults = 0, storms = 0;
    bool pulled = false;
    QTimer chaos;
    chaos.setInterval(3000);
    QObject::connect(&chaos, &QTimer::timeout, [&] {
        if (pulled) { // the cable comes back
            if (ups.start()) {
                QFile::remove(link);
                QFile::link(ups.devicePath(), link);
            }
            pulled = false;
            lastEvent = "cable back";
            lastEventAt = bench::SteadyClock::now();
            return;
        }
        ups.setFault(sim::Fault::None);
        const int event = std::uniform_int_distribution<int>(0, 9)(random);
        static const char *const kEvents[] = {"cable pull",  "alert storm", "silence", "garbage", "NUL bytes",
                                              "split reply", "no line end", "quiet",   "quiet",   "quiet"};
        lastEvent = kEvents[event];
        lastEventAt = bench::SteadyClock::now();
        switch (event) {
        case 0:
            ups.pullCable();
            QFile::remove(link);
            pulled = true;
            ++pulls;
            break;
        case 1:
            ups.sendUnsolicited(QByteArray(500, '!') + "$");
            ++storms;
            break;
        case 2:
            ups.setFault(sim::Fault::Silent);
            ++faults;
            break;
        case 3:
            ups.setFault(sim::Fault::Garbage);
            ++faults;
            break;
        case 4:
            ups.setFault(sim::Fault::NulBytes);
            ++faults;
            break;
        case 5:
            ups.setFault(sim::Fault::SplitReply);
            ++faults;
            break;
        case 6:
            ups.setFault(sim::Fault::NoLineEnd);
            ++faults;
            break;
        default:
            break; // a quiet spell
        }
    });

    QEventLoop loop;
    QTimer::singleShot(1s, &loop, [&] {
        measuring = true;
        chaos.start();
    });
    QTimer::singleShot(std::chrono::seconds(seconds) + 1s, &loop, &QEventLoop::quit);
    last = bench::SteadyClock::now();
    ::getrusage(RUSAGE_THREAD, &lastUsage);
    ticker.start();
    loop.exec();
    chaos.stop();
    ticker.stop();
    watching = false;
    if (watchdog.joinable())
        watchdog.join();
    for (std::thread &reference : references)
        reference.join();
    if (pulled && ups.start()) {
        QFile::remove(link);
        QFile::link(ups.devicePath(), link);
    }
    ups.setFault(sim::Fault::None);

    const int taken = filledReadings(window->days().grid());
    const QString dayFile = window->DayFile();
    const int shown = window->ui.Errors->document()->blockCount();
    const long rssEnd = residentKb();
    const double cpuMs = bench::processCpuMs() - cpuStart;
    window->close();
    window.reset();

    DayGrid onDisk(0, 0);
    const LoadStatus status = LoadDay(QDir(dir.path()).filePath(dayFile), onDisk);
    const int found = status == LoadStatus::Ok ? filledReadings(onDisk) : -1;
    QFile report(QDir(dir.path()).filePath(QStringLiteral("report.txt")));
    int logged = 0;
    if (report.open(QIODevice::ReadOnly))
        logged = static_cast<int>(report.readAll().count('\n'));

    std::printf("  faults %d, alert storms %d, cable pulls %d\n", faults, storms, pulls);
    std::printf("  readings taken (cells of the day table) %d, found in the day file %d, lost %d\n", taken,
                found, taken - found);
    std::printf("  messages: %d lines in the window, %d in report.txt\n", shown, logged);
    std::printf("  resident memory: %.1f MB before the window, %.1f MB at the end\n", rssStart / 1024.0,
                rssEnd / 1024.0);
    std::printf("  CPU: %.0f ms in %d s, %.2f %% of a core\n", cpuMs, seconds, cpuMs / (seconds * 10.0));
    std::printf("  longest GUI stall: %.1f ms (in the window's first second, not counted: %.1f ms)\n",
                maxGapMs, startupGapMs);
    if (traceStalls) {
        const std::vector<Gap> machinePauses = unionOf(referenceGaps);
        int machines = 0;
        double longestOwn = 0;
        for (const Gap &stall : guiStalls) {
            const double own = stall.lengthMs - sharedMs(stall, machinePauses);
            machines += own < stall.lengthMs / 2 ? 1 : 0;
            longestOwn = std::max(longestOwn, own);
            if (own > 16.0)
                std::printf("  stall of %.1f ms ended at %.6f s: %.1f ms of it the program's own\n",
                            stall.lengthMs, stall.endMs / 1e3, own);
        }
        std::printf(
            "  stalls over 16 ms: %zu, %d of them mostly while a reference thread did not run either "
            "(%u reference threads, %zu gaps over 8 ms); longest part of a stall not shared: %.1f ms\n",
            guiStalls.size(), machines, cpus, referenceGaps.size(), longestOwn);
    }
    if (syncMs > 0)
        std::printf("  syncs: %d (%.2f a second)\n", syncs.load(),
                    syncs.load() / static_cast<double>(seconds));
    bench::printLoad("after");
    return found == taken ? 0 : 2;
}
