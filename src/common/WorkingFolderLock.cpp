/*
 * Wraps QLockFile so that a caller learns whether it has the folder, another process has it, or
 * the lock file cannot be made.
 */
#include "common/WorkingFolderLock.h"

#include <QDir>

namespace kestrel::files {

WorkingFolderLock::WorkingFolderLock(const QString &folder)
    : m_path(QDir(folder).filePath(lockFileName())), m_file(m_path)
{
    // No age makes a lock stale; QLockFile still takes over one whose process is gone.
    m_file.setStaleLockTime(0);
}

WorkingFolderLock::Outcome WorkingFolderLock::take()
{
    // Asking again while holding the lock is answered without touching the file.
    if (m_file.isLocked())
        return Outcome::Taken;
    if (m_file.tryLock(0))
        return Outcome::Taken;
    switch (m_file.error()) {
    case QLockFile::LockFailedError:
        // No text is set here: m_problem changes only on the way to Unavailable.
        return Outcome::HeldElsewhere;
    case QLockFile::PermissionError:
        m_problem = QStringLiteral("cannot create %1: permission denied").arg(m_path);
        break;
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        m_problem = QStringLiteral("cannot create %1").arg(m_path);
        break;
    }
    return Outcome::Unavailable;
}

} // namespace kestrel::files
