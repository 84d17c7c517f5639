/*
 * Settles which folder a run works in or a report reads, printing a problem only for a run.
 */
#include "app/StartUp.h"
#include "common/FilePlaces.h"

#include <QDir>
#include <cstdio>

namespace kestrel::app {

QString workingFolder(const QString &chosen)
{
    const files::WorkingDirectory workDir = files::workingDirectoryFor(chosen);
    if (!workDir.problem.isEmpty())
        std::fprintf(stderr, "kestrel: %s\n", qPrintable(workDir.problem));
    return workDir.path;
}

QString reportFolder(const QString &chosen)
{
    // A relative choice is resolved against the current folder, existing or not: "ups" under /srv
    // gives /srv/ups.
    if (!chosen.isEmpty())
        return QDir(chosen).absolutePath();
    return files::chooseWorkingDirectory(files::inspectFolder(QDir::currentPath()),
                                         qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath());
}

} // namespace kestrel::app
