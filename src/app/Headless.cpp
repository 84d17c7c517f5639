#include "app/StartUp.h"
#include "app/SystemdNotify.h"
#include "battery/BatteryReport.h"
#include "common/Clock.h"
#include "common/LinkProgress.h"
#include "common/WorkingFolderLock.h"
#include "display/ReplyRules.h"
#include "link/LinkThread.h"
#include "monitor/CloseOnSignals.h"
#include "monitor/CommandLine.h"
#include "monitor/HeadlessActions.h"
#include "monitor/HeadlessView.h"
#include "monitor/Monitor.h"
#include "commands/RemoteService.h"
#include "monitor/ServiceNotifier.h"
#include "power/KillPowerProgram.h"
#include "records/MessageLog.h"
#include "records/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <csignal>
#include <cstdio>

namespace kestrel::app {

namespace {

// A test hook: KESTREL_TEST_HOLD_LINK_MS=<ms> holds the link thread that long after the service
// said READY, until it closes, as a hung serial driver would; everything else runs on. It shows
// that the watchdog's pings stop.
void holdLinkForTests(Monitor &monitor)
{
    bool ok = false;
    const int after = qEnvironmentVariableIntValue("KESTREL_TEST_HOLD_LINK_MS", &ok);
    if (!ok || after < 0)
        return;
    QTimer::singleShot(after, QCoreApplication::instance(), [&monitor] {
        std::fprintf(stdout, "Kestrel: test hook: the link thread is held\n");
        std::fflush(stdout);
        LinkThread &link = monitor.link();
        link.post([&link] { link.waitUntil([] { return false; }); });
    });
}

// Kestrel without a window: the monitor under QCoreApplication until SIGTERM or SIGINT; SIGHUP
// re-reads server.ini.
int runHeadless(int &argc, char **argv, const QString &workDir)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrel"));

    // One Kestrel per working folder: a second start on it (a window, or another service) is
    // refused before any of its files is read.
    files::WorkingFolderLock lock(workDir);
    switch (lock.take()) {
    case files::WorkingFolderLock::Outcome::Taken:
        break;
    case files::WorkingFolderLock::Outcome::HeldElsewhere:
        std::fprintf(stderr, "kestrel: %s is in use by another Kestrel\n", qPrintable(workDir));
        return 1;
    case files::WorkingFolderLock::Outcome::Unavailable:
        std::fprintf(stderr, "kestrel: %s\n", qPrintable(lock.problem()));
        break;
    }
    QDir::setCurrent(workDir);

    SystemClock clock;
    HeadlessView view;
    QTimer startTimer;
    startTimer.setSingleShot(true);
    Monitor monitor(clock, workDir, QLocale::system(), view, startTimer);
    ServiceNotifier service(
        monitor.unit(), notifySystemd,
        [&](const QString &text) {
            monitor.postMessage(messageLine(clock.now(), QStringLiteral(" ") + text, QLocale::system()));
        },
        systemdWatchdog(), linkProgress::last);
    // The actions asked for over the network, run as the window runs them.
    auto line = [&](const QString &text) {
        return messageLine(clock.now(), QStringLiteral(" ") + text, QLocale::system());
    };
    HeadlessActions actions(
        ActionServices{monitor.bridge(), monitor.poller(), clock, QLocale::system(), monitor.log(),
                       [&view](const QString &shown) { view.showMessage(shown); },
                       [&monitor](QString &text) { monitor.rules().CheckAlerts(text); },
                       [&view, line](const QString &text) { view.showMessage(line(text)); }},
        monitor.poller(), monitor.rules(), monitor.unit());
    monitor.remote().setExecutor(&actions);
    // A signal caught since the start is read once the event loop runs.
    CloseOnSignals closeOnSignals(
        &app,
        [&] {
            service.stopping();
            monitor.remote().setExecutor(nullptr); // nothing more is started from the network
            monitor.close();
            QCoreApplication::quit();
        },
        [&] { monitor.reloadServers(); });

    // The same start as the window's: the start line whatever the saved autosave state, then
    // the settings, then the day.
    monitor.log().setAutoSave(true);
    monitor.writeStartLine();
    SettingsFile settings(QDir(workDir).filePath(QStringLiteral("kestrel.ini")));
    monitor.log().setAutoSave(settings.load().autoSave);
    monitor.startUp();
    monitor.startSearch();

    std::fprintf(stdout, "Kestrel %s: %s\n", KESTREL_VERSION, qPrintable(workDir));
    std::fflush(stdout);
    // The folder is locked and the servers listen (or said why not).
    service.ready();
    holdLinkForTests(monitor);
    const int status = app.exec();
    monitor.remote().setExecutor(nullptr);
    return status;
}

} // namespace
} // namespace kestrel::app

namespace {

// The short runs (a report, the power-down) have no event loop and nothing to save: Ctrl+C and
// SIGTERM end them at once, as they would any command.
void endSignalsAtOnce()
{
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

} // namespace

// The program behind `kestrel --headless`: it links no GUI library at all, so a service
// carries none of their memory. Started on its own it takes the same options.
int main(int argc, char **argv)
{
    // Before anything else: a SIGTERM from here on closes the program the normal way.
    kestrel::catchCloseSignals();
#ifdef __GLIBC__
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime"); // see main.cpp
#endif
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const kestrel::CommandLine line = kestrel::parseCommandLine(arguments);
    switch (line.action) {
    case kestrel::CommandLine::Action::Help:
    case kestrel::CommandLine::Action::Version:
        std::fputs(
            (line.action == kestrel::CommandLine::Action::Help ? kestrel::helpText() : kestrel::versionText())
                .toUtf8()
                .constData(),
            stdout);
        return 0;
    case kestrel::CommandLine::Action::Error:
        std::fprintf(stderr, "kestrel: %s\n", qPrintable(line.error));
        return 2;
    case kestrel::CommandLine::Action::BatteryReport:
        endSignalsAtOnce();
        return kestrel::runBatteryReport(kestrel::app::reportFolder(line.workDir), line.json,
                                         QDateTime::currentDateTime(), stdout, stderr);
    case kestrel::CommandLine::Action::KillPower:
        endSignalsAtOnce();
        return kestrel::power::runKillPowerProgram(line.workDir, line.dryRun, line.force);
    case kestrel::CommandLine::Action::Window:
    case kestrel::CommandLine::Action::Headless:
        break;
    }
    return kestrel::app::runHeadless(argc, argv, kestrel::app::workingFolder(line.workDir));
}
