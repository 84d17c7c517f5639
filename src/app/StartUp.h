#pragma once

#include <QString>

namespace kestrel::app {

// The working folder for `chosen` (--workdir, may be empty); a problem goes to standard error
// and the folder is used as far as it can be.
QString workingFolder(const QString &chosen);

// The working folder a report reads: the same choice, but nothing is created.
QString reportFolder(const QString &chosen);

} // namespace kestrel::app
