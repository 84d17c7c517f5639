#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace kestrel::files {

// Names whose presence in a folder says the user keeps Kestrel's files there.
inline const QStringList &markerFiles()
{
    static const QStringList names{QStringLiteral("kestrel.ini"), QStringLiteral("report.txt"),
                                   QStringLiteral("comports.ini")};
    return names;
}

// The folder the program was started in, as far as the choice below needs it.
struct StartFolder
{
    QString path;
    bool writable = false;
    bool holdsKestrelFiles = false;
};

// $XDG_DATA_HOME/kestrel when XDG_DATA_HOME is an absolute path, else <home>/.local/share/kestrel;
// empty when neither is known.
QString userDataFolder(const QString &xdgDataHome, const QString &home);

// Where report.txt, kestrel.ini, the day files and comports.ini live. A writable folder that
// already holds Kestrel's files is kept (the demo, a user who keeps everything in one place).
// Anything else, a desktop launcher's home folder included, gives the per-user data folder, so a
// start from the menu never scatters files in the home folder or fails in a read-only one.
QString chooseWorkingDirectory(const StartFolder &start, const QString &xdgDataHome, const QString &home);

// Looks at a real folder: can this user create files in it, and does it hold any marker file.
StartFolder inspectFolder(const QString &path);

struct WorkingDirectory
{
    QString path;
    QString problem; // why the chosen folder could not be used, for stderr; empty when all went well
};

// The choice above made real: the data folder is created when missing. When it cannot be, the
// start folder stays in use and `problem` says why.
WorkingDirectory prepareWorkingDirectory(const QString &startPath, const QString &xdgDataHome,
                                         const QString &home);

// The working folder of a start: `chosen` (--workdir) made absolute and created when missing;
// without one, the choice above from the current folder and the environment.
WorkingDirectory workingDirectoryFor(const QString &chosen);

// Where the help page may be, in the order it is looked for: next to the program, in the
// working directory, then in the share folder of the installed program.
QStringList helpPlaces(const QString &programDir, const QString &workDir);

// The first of `places` that exists, or empty.
QString findHelpPage(const QStringList &places, const std::function<bool(const QString &)> &exists);

} // namespace kestrel::files
