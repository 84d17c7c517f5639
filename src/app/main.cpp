#include "app/StartUp.h"
#include "common/Clock.h"
#include "common/FilePlaces.h"
#include "common/InstanceHandOver.h"
#include "common/WorkingFolderLock.h"
#include "monitor/CloseOnSignals.h"
#include "monitor/CommandLine.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// How long a second start waits for the first to say it has shown its window.
constexpr std::chrono::milliseconds kHandOverTime{5000};

// `kestrel --headless` becomes kestrel-headless, the same monitoring linked without any GUI
// library, found next to this program. The process stays the same (a service's PID holds).
// `kestrel --kill-power` and `kestrel --battery-report` go there too: at the end of a shutdown,
// or for a report, no GUI library is wanted.
int runHeadlessProgram(char **argv)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    QString dir = QStringLiteral(".");
    if (n > 0) {
        self[n] = 0;
        dir = QFileInfo(QString::fromLocal8Bit(self)).absolutePath();
    }
    const QByteArray program = QFile::encodeName(dir + QStringLiteral("/kestrel-headless"));
    ::execv(program.constData(), argv);
    std::fprintf(stderr, "kestrel: cannot start %s: %s\n", program.constData(), std::strerror(errno));
    return 1;
}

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
    // The arguments are read before any application object exists: without a window, no GUI
    // library may be started (there may be no display at all).
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    kestrel::CommandLine line = kestrel::parseCommandLine(arguments);
    if (line.action == kestrel::CommandLine::Action::Help ||
        line.action == kestrel::CommandLine::Action::Version) {
        const QString text =
            line.action == kestrel::CommandLine::Action::Help ? kestrel::helpText() : kestrel::versionText();
        std::fputs(text.toUtf8().constData(), stdout);
        return 0;
    }
    if (line.action == kestrel::CommandLine::Action::Headless ||
        line.action == kestrel::CommandLine::Action::KillPower ||
        line.action == kestrel::CommandLine::Action::BatteryReport)
        return runHeadlessProgram(argv); // catches the signals itself, first of all
    // Before anything else happens: a SIGTERM from here on closes the program the normal way,
    // also one that comes while the day and its journal are read at the start.
    kestrel::catchCloseSignals();
    if (line.action == kestrel::CommandLine::Action::Error && !line.maybeQtOption) {
        std::fprintf(stderr, "kestrel: %s\n", qPrintable(line.error));
        return 2;
    }

    QApplication app(argc, argv);
    // Qt's own options (-platform, -style ...) are gone from the arguments now.
    line = kestrel::parseCommandLine(QApplication::arguments().mid(1));
    if (line.action != kestrel::CommandLine::Action::Window) {
        std::fprintf(stderr, "kestrel: %s\n", qPrintable(line.error));
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Kestrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.kestrel"));
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/kestrel-48.png"));
    icon.addFile(QStringLiteral(":/icons/kestrel-256.png"));
    QApplication::setWindowIcon(icon);

    const QString workDir = kestrel::app::workingFolder(line.workDir);

    // One Kestrel per working folder, settled before any of its files is read. A second start
    // hands over to the first, which shows its window, and leaves without touching a file.
    kestrel::files::WorkingFolderLock lock(workDir);
    switch (lock.take()) {
    case kestrel::files::WorkingFolderLock::Outcome::Taken:
        break;
    case kestrel::files::WorkingFolderLock::Outcome::HeldElsewhere: {
        // A second start has nothing to save: Ctrl-C or SIGTERM may end it at once.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
        QString problem;
        if (kestrel::files::askRunningInstanceToShow(workDir, kHandOverTime, &problem))
            return 0;
        std::fprintf(stderr, "kestrel: %s is in use and its owner did not answer (%s)\n", qPrintable(workDir),
                     qPrintable(problem));
        QMessageBox::warning(nullptr, QStringLiteral("Kestrel"), QStringLiteral("Kestrel уже запущен"));
        return 1;
    }
    case kestrel::files::WorkingFolderLock::Outcome::Unavailable:
        // A folder this user cannot write in: nothing would be saved by a second run either.
        std::fprintf(stderr, "kestrel: %s\n", qPrintable(lock.problem()));
        break;
    }
    kestrel::files::HandOverServer handOver(workDir);
    if (lock.held() && !handOver.listen())
        std::fprintf(stderr, "kestrel: no hand-over socket %s: %s\n", qPrintable(handOver.name()),
                     qPrintable(handOver.errorString()));

    // Everything the program reads and writes by a plain name lands in the same folder.
    QDir::setCurrent(workDir);

    kestrel::SystemClock clock;
    kestrel::TForm1 window(clock, workDir);
    kestrel::CloseOnSignals closeOnSignals(&window, [&window] { window.close(); });
    QObject::connect(&handOver, &kestrel::files::HandOverServer::showRequested, &window,
                     &kestrel::TForm1::bringToFront);
    window.show();
    return app.exec();
}
