#include "power/FolderInUse.h"

#include "common/WorkingFolderLock.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestrel::power {
namespace {

// The lock file's own word, for a file system that cannot lock: its process runs on this host.
bool ownerAlive(int fd)
{
    char text[512];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return false;
    const QList<QByteArray> lines = QByteArray(text, n).split('\n');
    bool ok = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0 || pid == ::getpid())
        return false;
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    if (lines.size() > 2 && lines.at(2).trimmed() != QByteArray(host))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

bool folderHeldByAnotherKestrel(const QString &folder)
{
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(files::lockFileName()));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false; // no lock file: nobody holds the folder
    bool held = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK) {
        held = true;
    } else {
        held = ownerAlive(fd);
    }
    ::close(fd);
    return held;
}

} // namespace kestrel::power
