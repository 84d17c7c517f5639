#pragma once

#include <QString>

namespace kestrel::app {

// The working folder: `chosen` (--workdir) made absolute and created when missing, else the
// usual choice. A problem goes to standard error; the folder is used as far as it can be.
QString workingFolder(const QString &chosen);

// Kestrel without a window: the monitor under QCoreApplication until SIGTERM or SIGINT.
int runHeadless(int &argc, char **argv, const QString &workDir);

} // namespace kestrel::app
