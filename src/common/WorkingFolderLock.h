#pragma once

#include <QLockFile>
#include <QString>

namespace kestrel::files {

// The lock file that says a Kestrel runs on the folder it lies in.
inline QString lockFileName()
{
    return QStringLiteral("kestrel.lock");
}

// One Kestrel per working folder: whoever holds this lock may read and write the folder's
// files (journal, day files, report.txt, settings). It knows nothing of a window, so a run
// without one takes it the same way. The lock goes when the object does.
class WorkingFolderLock
{
public:
    enum class Outcome {
        Taken,         // this process holds the folder now
        HeldElsewhere, // a live process holds it
        Unavailable,   // the lock file cannot be made (a read-only folder, say); see problem()
    };

    explicit WorkingFolderLock(const QString &folder);

    // Takes the lock at once or not at all. A lock file left by a run that ended without
    // removing it (a crash, a power loss) is taken over: only a dead owner makes it stale,
    // never its age, however long the first run has been going.
    Outcome take();
    bool held() const { return m_file.isLocked(); }
    QString problem() const { return m_problem; }
    QString path() const { return m_path; }

private:
    QString m_path;
    QLockFile m_file;
    QString m_problem;
};

} // namespace kestrel::files
