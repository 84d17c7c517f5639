#pragma once

#include <QString>

namespace kestrel::power {

// Whether a running Kestrel holds `folder` (its kestrel.lock), found out without creating,
// locking for long or writing anything: the lock file is opened for reading only and asked for a
// shared lock, which the holder's exclusive one refuses. A lock file left by a run that ended
// (a crash, a power cut, a service killed at shutdown) holds nothing and does not count.
bool folderHeldByAnotherKestrel(const QString &folder);

} // namespace kestrel::power
