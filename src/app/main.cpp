#include "common/Clock.h"
#include "common/FilePlaces.h"
#include "ui/CloseOnSignals.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <cstdio>

int main(int argc, char **argv)
{
#ifdef __GLIBC__
    // While TZ is unset, glibc looks at /etc/localtime again at every local-time conversion:
    // a file system call for each reading stamped. Naming that same file keeps the zone and its
    // daylight-saving rules without the look; a change of the system's zone is then seen at
    // the next start. A TZ the user set, even an empty one, is left as it is.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.kestrel"));
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/kestrel-48.png"));
    icon.addFile(QStringLiteral(":/icons/kestrel-256.png"));
    QApplication::setWindowIcon(icon);

    const kestrel::files::WorkingDirectory workDir = kestrel::files::prepareWorkingDirectory(
        QDir::currentPath(), qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath());
    if (!workDir.problem.isEmpty())
        std::fprintf(stderr, "kestrel: %s\n", qPrintable(workDir.problem));
    // Everything the program reads and writes by a plain name lands in the same folder.
    QDir::setCurrent(workDir.path);

    kestrel::SystemClock clock;
    kestrel::TForm1 window(clock, workDir.path);
    kestrel::ui::CloseOnSignals closeOnSignals(&window);
    window.show();
    return app.exec();
}
