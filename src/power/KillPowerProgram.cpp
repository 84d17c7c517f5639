#include "power/KillPowerProgram.h"

#include "common/FilePlaces.h"
#include "power/KernelLog.h"
#include "power/KillPower.h"

#include <QDir>
#include <csignal>
#include <cstdio>
#include <sys/time.h>
#include <unistd.h>

namespace kestrel::power {
namespace {

// The program's own limit is 15 s; the steps leave themselves out from 14 s on, and this ends
// the process should anything block beyond that (a device driver that hangs in a call).
constexpr int kWatchdogMs = 14'500;

// The kernel log's descriptor kept for the watchdog's line; -1 without one.
volatile int g_kernelLogFd = -1;

extern "C" void watchdogFired(int)
{
    static const char text[] = "kestrel: время вышло (15 с): питание не отключено\n";
    static const char record[] = "<5>kestrel-kill-power: время вышло (15 с): питание не отключено\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text, sizeof text - 1);
    if (g_kernelLogFd >= 0)
        n = ::write(g_kernelLogFd, record, sizeof record - 1);
    ::_exit(kNoUnit);
}

void startWatchdog()
{
    struct sigaction action
    {
    };
    action.sa_handler = watchdogFired;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    itimerval timer{};
    timer.it_value.tv_sec = kWatchdogMs / 1000;
    timer.it_value.tv_usec = (kWatchdogMs % 1000) * 1000;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
}

// The folder as given, or the one a start from here would choose; made absolute, never created.
QString workingFolder(const QString &option)
{
    if (!option.isEmpty())
        return QDir(option).absolutePath();
    return files::chooseWorkingDirectory(files::inspectFolder(QDir::currentPath()),
                                         qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath());
}

} // namespace

int runKillPowerProgram(const QString &workDirOption, bool dryRun, bool force)
{
    // KESTREL_KMSG names another log (a test's file or FIFO).
    const QString kmsg = qEnvironmentVariable("KESTREL_KMSG", QString::fromLatin1(KernelLog::kDefaultPath));
    const KernelLog kernelLog(kmsg);
    g_kernelLogFd = kernelLog.reservedFd();
    startWatchdog();
    KillPowerRequest request;
    request.workDir = workingFolder(workDirOption);
    request.dryRun = dryRun;
    request.force = force;
    const int status = killPower(request, [&kernelLog](const QString &line) {
        std::fprintf(stderr, "kestrel: %s\n", line.toUtf8().constData());
        std::fflush(stderr);
        kernelLog.write(line);
    });
    // The watchdog may not use the log once it is closed.
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    g_kernelLogFd = -1;
    return status;
}

} // namespace kestrel::power
