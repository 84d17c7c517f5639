#include "app/StartUp.h"
#include "common/Clock.h"
#include "common/FilePlaces.h"
#include "common/WorkingFolderLock.h"
#include "monitor/CloseOnSignals.h"
#include "monitor/HeadlessView.h"
#include "monitor/Monitor.h"
#include "records/MessageLog.h"
#include "records/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>

namespace kestrel::app {

QString workingFolder(const QString &chosen)
{
    if (!chosen.isEmpty()) {
        const QString path = QDir(chosen).absolutePath();
        if (!QDir().mkpath(path))
            std::fprintf(stderr, "kestrel: cannot create %s\n", qPrintable(path));
        return path;
    }
    const files::WorkingDirectory workDir = files::prepareWorkingDirectory(
        QDir::currentPath(), qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath());
    if (!workDir.problem.isEmpty())
        std::fprintf(stderr, "kestrel: %s\n", qPrintable(workDir.problem));
    return workDir.path;
}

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

} // namespace kestrel::app
