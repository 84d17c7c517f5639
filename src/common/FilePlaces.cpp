/*
 * Chooses the folder the program works in and lists where its help page may lie. Without an
 * explicit folder, workingDirectoryFor() passes the current folder and the environment to
 * prepareWorkingDirectory(), which inspects the start folder, chooses and creates the result. The
 * choice itself takes plain values and touches no disk; inspection and creation are separate steps
 * around it.
 */
#include "common/FilePlaces.h"

#include <QDir>
#include <QFileInfo>
#include <unistd.h>

#ifndef KESTREL_BIN_TO_DATA
// Used unless the build defines its own. Both macros must be string literals, since helpPlaces()
// joins this one to "/" at compile time and wraps them in QStringLiteral.
#define KESTREL_BIN_TO_DATA "../share/kestrel"
#endif
#ifndef KESTREL_FULL_DATADIR
#define KESTREL_FULL_DATADIR "/usr/local/share/kestrel"
#endif

namespace kestrel::files {
namespace {

const QString kHelpPage = QStringLiteral("help/index.html");

} // namespace

QString userDataFolder(const QString &xdgDataHome, const QString &home)
{
    // Relative values of XDG_DATA_HOME are invalid and ignored, as the base-directory rules say.
    if (!xdgDataHome.isEmpty() && QDir::isAbsolutePath(xdgDataHome))
        return QDir::cleanPath(xdgDataHome + QStringLiteral("/kestrel"));
    if (!home.isEmpty())
        return QDir::cleanPath(home + QStringLiteral("/.local/share/kestrel"));
    return {};
}

QString chooseWorkingDirectory(const StartFolder &start, const QString &xdgDataHome, const QString &home)
{
    // Both conditions are needed: a writable folder without marker files, such as a home folder,
    // gives way to the data folder.
    if (start.writable && start.holdsKestrelFiles)
        return start.path;
    const QString data = userDataFolder(xdgDataHome, home);
    return data.isEmpty() ? start.path : data;
}

StartFolder inspectFolder(const QString &path)
{
    StartFolder folder;
    folder.path = path;
    // access() asks the kernel, so a read-only mount or a folder of another user counts too.
    folder.writable = ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
    const QDir dir(path);
    for (const QString &name : markerFiles()) {
        // isFile() keeps a directory that happens to bear a marker's name from counting; one real
        // file is enough.
        if (QFileInfo(dir.filePath(name)).isFile()) {
            folder.holdsKestrelFiles = true;
            break;
        }
    }
    return folder;
}

WorkingDirectory prepareWorkingDirectory(const QString &startPath, const QString &xdgDataHome,
                                         const QString &home)
{
    const QString chosen = chooseWorkingDirectory(inspectFolder(startPath), xdgDataHome, home);
    // The start folder needs no creating, whether it was kept for its files or because no data
    // folder is known.
    if (chosen == startPath)
        return {startPath, {}};
    // mkpath() creates missing parents too and succeeds when the folder already exists.
    if (!QDir().mkpath(chosen))
        return {startPath, QStringLiteral("cannot create %1; using %2").arg(chosen, startPath)};
    return {chosen, {}};
}

WorkingDirectory workingDirectoryFor(const QString &chosen)
{
    if (chosen.isEmpty())
        return prepareWorkingDirectory(QDir::currentPath(), qEnvironmentVariable("XDG_DATA_HOME"),
                                       QDir::homePath());
    const QString path = QDir(chosen).absolutePath();
    // An explicitly chosen folder has no fallback: its path is returned even on failure, with
    // `problem` set.
    if (!QDir().mkpath(path))
        return {path, QStringLiteral("cannot create %1").arg(path)};
    return {path, {}};
}

QStringList helpPlaces(const QString &programDir, const QString &workDir)
{
    // The relative data folder is resolved from the program's folder, so by default /usr/bin leads
    // to /usr/share/kestrel/help/index.html.
    QStringList places{
        QDir(programDir).filePath(kHelpPage), QDir(workDir).filePath(kHelpPage),
        QDir::cleanPath(QDir(programDir).filePath(QStringLiteral(KESTREL_BIN_TO_DATA "/") + kHelpPage)),
        QDir(QStringLiteral(KESTREL_FULL_DATADIR)).filePath(kHelpPage)};
    // Places coincide when, for example, the program's folder is also the working directory; the
    // first occurrence keeps its rank.
    places.removeDuplicates();
    return places;
}

QString findHelpPage(const QStringList &places, const std::function<bool(const QString &)> &exists)
{
    for (const QString &place : places) {
        if (exists(place))
            return place;
    }
    return {};
}

} // namespace kestrel::files
