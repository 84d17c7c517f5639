#include "app/StartUp.h"
#include "battery/BatteryReport.h"
#include "common/Clock.h"
#include "common/WorkingFolderLock.h"
#include "monitor/CloseOnSignals.h"
#include "monitor/CommandLine.h"
#include "monitor/HeadlessView.h"
#include "monitor/Monitor.h"
#include "records/MessageLog.h"
#include "records/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>

namespace kestrel::app {

namespace {

// Kestrel without a window: the monitor under QCoreApplication until SIGTERM or SIGINT.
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

    // The same start as the window's: the start line whatever the saved autosave state, then
    // the settings, then the day.
    monitor.log().setAutoSave(true);
    monitor.writeStartLine();
    SettingsFile settings(QDir(workDir).filePath(QStringLiteral("kestrel.ini")));
    monitor.log().setAutoSave(settings.load().autoSave);
    monitor.startUp();
    monitor.startSearch();

    CloseOnSignals closeOnSignals(&app, [&monitor] {
        monitor.close();
        QCoreApplication::quit();
    });
    std::fprintf(stdout, "Kestrel %s: %s\n", KESTREL_VERSION, qPrintable(workDir));
    std::fflush(stdout);
    return app.exec();
}

} // namespace
} // namespace kestrel::app

// The program behind `kestrel --headless`: it links no GUI library at all, so a service
// carries none of their memory. Started on its own it takes the same options.
int main(int argc, char **argv)
{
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
        return kestrel::runBatteryReport(kestrel::app::reportFolder(line.workDir), line.json,
                                         QDateTime::currentDateTime(), stdout, stderr);
    case kestrel::CommandLine::Action::Window:
    case kestrel::CommandLine::Action::Headless:
        break;
    }
    return kestrel::app::runHeadless(argc, argv, kestrel::app::workingFolder(line.workDir));
}
