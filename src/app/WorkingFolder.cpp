#include "app/StartUp.h"
#include "common/FilePlaces.h"

#include <cstdio>

namespace kestrel::app {

QString workingFolder(const QString &chosen)
{
    const files::WorkingDirectory workDir = files::workingDirectoryFor(chosen);
    if (!workDir.problem.isEmpty())
        std::fprintf(stderr, "kestrel: %s\n", qPrintable(workDir.problem));
    return workDir.path;
}

} // namespace kestrel::app
