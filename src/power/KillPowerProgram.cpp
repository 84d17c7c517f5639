#include "power/KillPowerProgram.h"

#include "common/FilePlaces.h"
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

extern "C" void watchdogFired(int)
{
    static const char text[] = "kestrel: время вышло (15 с): питание не отключено\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, sizeof text - 1);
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
    startWatchdog();
    KillPowerRequest request;
    request.workDir = workingFolder(workDirOption);
    request.dryRun = dryRun;
    request.force = force;
    return killPower(request, [](const QString &line) {
        std::fprintf(stderr, "kestrel: %s\n", line.toUtf8().constData());
        std::fflush(stderr);
    });
}

} // namespace kestrel::power
