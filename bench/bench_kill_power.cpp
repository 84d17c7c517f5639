// The power-down at the end of a shutdown, as systemd runs it: the hook's script starting
// `kestrel --kill-power` against a paced simulated unit that answers like a real one (70 ms).
//   - from the hook's start to the unit's "OK" (its last byte on the line), unit on battery, with
//     the port last found known (lastport.ini, as the service leaves it) and without;
//   - the worst case: silent units on the port last found, COM1 and COM2.
// Goals: < 1.5 s to the "OK", < 15 s in the worst case. Exit status 1 when one is missed.

#include "BenchSupport.h"
#include "sim/SimulatedUps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

sim::SimOptions realUnit()
{
    sim::SimOptions o;
    o.paced = true;
    o.replyDelayMs = 70;
    return o;
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

struct Folder
{
    Folder()
    {
        write(dir.filePath(QStringLiteral("server.ini")),
              "[shutdown]\nflag = " + QFile::encodeName(dir.filePath(QStringLiteral("killpower"))) + "\n");
        write(dir.filePath(QStringLiteral("killpower")), "");
    }
    QTemporaryDir dir;
};

struct HookRun
{
    int status = -1;
    double totalMs = 0;
    double toOkMs = -1; // to the last byte of the "OK" that answers the turning-off command
};

HookRun runHook(const QString &workDir, const sim::SimulatedUps *unit)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTREL_PROGRAM"), QStringLiteral(KESTREL_PROGRAM_PATH));
    env.insert(QStringLiteral("KESTREL_WORKDIR"), workDir);
    QProcess hook;
    hook.setProcessEnvironment(env);
    const auto start = bench::SteadyClock::now();
    hook.start(QStringLiteral("/bin/sh"), {QStringLiteral(KESTREL_HOOK_PATH), QStringLiteral("poweroff")});
    hook.waitForFinished(30'000);
    HookRun run;
    run.totalMs = bench::msSince(start);
    run.status = hook.exitStatus() == QProcess::NormalExit ? hook.exitCode() : -2;
    if (unit) {
        // The unit's "OK" after the host's "S" (or "@000"): its "K".
        bool commandSeen = false;
        for (const sim::LoggedByte &b : unit->log()) {
            if (b.fromHost && (b.byte == 'S' || b.byte == '@'))
                commandSeen = true;
            if (commandSeen && !b.fromHost && b.byte == 'K') {
                run.toOkMs = std::chrono::duration<double, std::milli>(b.when - start).count();
                break;
            }
        }
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int missed = 0;
    constexpr int kRuns = 8;
    std::printf("load: %s\n", bench::loadAverage().c_str());
    for (const bool lastKnown : {true, false}) {
        std::vector<double> toOk;
        std::vector<double> total;
        for (int i = 0; i < kRuns; ++i) {
            Folder folder;
            sim::SimulatedUps unit(realUnit());
            if (!unit.start())
                return 2;
            unit.setMains(false);
            write(folder.dir.filePath(QStringLiteral("comports.ini")),
                  "COM1=" + QFile::encodeName(unit.devicePath()) + "\n");
            if (lastKnown)
                write(folder.dir.filePath(QStringLiteral("lastport.ini")),
                      "COM1=" + QFile::encodeName(unit.devicePath()) + "\r\n");
            const HookRun run = runHook(folder.dir.path(), &unit);
            if (run.status != 0 || run.toOkMs < 0) {
                std::printf("run %d failed: status %d\n", i, run.status);
                ++missed;
                continue;
            }
            toOk.push_back(run.toOkMs);
            total.push_back(run.totalMs);
        }
        if (toOk.empty())
            continue;
        std::sort(toOk.begin(), toOk.end());
        std::sort(total.begin(), total.end());
        const double worst = toOk.back();
        std::printf("hook start to the unit's OK (%s): median %.0f ms, worst %.0f ms of %zu runs; whole run "
                    "(the delays read after it) median %.0f ms  [goal < 1500 ms]\n",
                    lastKnown ? "port last found known" : "found on COM1", toOk[toOk.size() / 2], worst,
                    toOk.size(), total[total.size() / 2]);
        missed += worst < 1500 ? 0 : 1;
    }

    // Worst case: every port silent.
    Folder folder;
    std::vector<std::unique_ptr<sim::SimulatedUps>> units;
    for (int i = 0; i < 3; ++i) {
        units.push_back(std::make_unique<sim::SimulatedUps>(realUnit()));
        if (!units.back()->start())
            return 2;
        units.back()->setFault(sim::Fault::Silent);
    }
    write(folder.dir.filePath(QStringLiteral("lastport.ini")),
          "COM3=" + QFile::encodeName(units[0]->devicePath()) + "\r\n");
    write(folder.dir.filePath(QStringLiteral("comports.ini")),
          "COM1=" + QFile::encodeName(units[1]->devicePath()) +
              "\nCOM2=" + QFile::encodeName(units[2]->devicePath()) + "\n");
    const HookRun silent = runHook(folder.dir.path(), nullptr);
    std::printf("worst case, three silent ports: %.0f ms, status %d  [goal < 15000 ms]\n", silent.totalMs,
                silent.status);
    missed += silent.totalMs < 15'000 && silent.status == 1 ? 0 : 1;
    return missed == 0 ? 0 : 1;
}
