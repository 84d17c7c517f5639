#include "common/Clock.h"
#include "common/FilePlaces.h"
#include "common/InstanceHandOver.h"
#include "common/WorkingFolderLock.h"
#include "ui/CloseOnSignals.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMessageBox>
#include <chrono>
#include <cstdio>

namespace {

// How long a second start waits for the first to say it has shown its window.
constexpr std::chrono::milliseconds kHandOverTime{5000};

} // namespace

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

    // One Kestrel per working folder, settled before any of its files is read. A second start
    // hands over to the first, which shows its window, and leaves without touching a file.
    kestrel::files::WorkingFolderLock lock(workDir.path);
    switch (lock.take()) {
    case kestrel::files::WorkingFolderLock::Outcome::Taken:
        break;
    case kestrel::files::WorkingFolderLock::Outcome::HeldElsewhere:
        if (kestrel::files::askRunningInstanceToShow(workDir.path, kHandOverTime))
            return 0;
        std::fprintf(stderr, "kestrel: %s is in use and its owner did not answer\n",
                     qPrintable(workDir.path));
        QMessageBox::warning(nullptr, QStringLiteral("Kestrel"), QStringLiteral("Kestrel уже запущен"));
        return 1;
    case kestrel::files::WorkingFolderLock::Outcome::Unavailable:
        // A folder this user cannot write in: nothing would be saved by a second run either.
        std::fprintf(stderr, "kestrel: %s\n", qPrintable(lock.problem()));
        break;
    }
    kestrel::files::HandOverServer handOver(workDir.path);
    if (lock.held() && !handOver.listen())
        std::fprintf(stderr, "kestrel: no hand-over socket %s: %s\n", qPrintable(handOver.name()),
                     qPrintable(handOver.errorString()));

    // Everything the program reads and writes by a plain name lands in the same folder.
    QDir::setCurrent(workDir.path);

    kestrel::SystemClock clock;
    kestrel::TForm1 window(clock, workDir.path);
    kestrel::ui::CloseOnSignals closeOnSignals(&window);
    QObject::connect(&handOver, &kestrel::files::HandOverServer::showRequested, &window,
                     &kestrel::TForm1::bringToFront);
    window.show();
    return app.exec();
}
