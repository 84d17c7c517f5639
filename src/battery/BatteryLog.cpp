/*
 * Reads battery.csv into events and appends new events to it with POSIX calls. Both directions
 * leave the line format to the CSV helpers and handle only the file itself: its size, its last
 * byte, its header and its errors. Reading reports trouble as a sentence beside whatever events
 * were recovered, while appending returns false with the system's error text. The object holds
 * nothing but the path, so every call opens the file anew.
 */
#include "battery/BatteryLog.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel {
namespace {

constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

// One write() may take only part of the buffer, so the loop goes on from `done`; a signal's EINTR
// is retried. On false, errno still holds the cause, and append() reads it straight after.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

BatteryLog::BatteryLog(QString path) : m_path(std::move(path)) {}

BatteryLog::Contents BatteryLog::read() const
{
    Contents contents;
    QFile file(m_path);
    // A missing file is the normal state before the first event: no events and no problem.
    if (!file.exists())
        return contents;
    if (!file.open(QIODevice::ReadOnly)) {
        contents.problem = QStringLiteral("Файл %1 не читается: %2.")
                               .arg(QString::fromLatin1(kFileName), file.errorString());
        return contents;
    }
    // Checked before readAll(), which would bring the whole file into memory.
    if (file.size() > kMaxFileBytes) {
        contents.problem = QStringLiteral("Файл %1 слишком велик (%2 байт) и не прочитан.")
                               .arg(QString::fromLatin1(kFileName))
                               .arg(file.size());
        return contents;
    }
    BatteryCsv csv = parseBatteryCsv(file.readAll());
    contents.events = std::move(csv.events);
    if (csv.damagedLines == 1)
        contents.problem = QStringLiteral("В файле %1 пропущена повреждённая строка %2.")
                               .arg(QString::fromLatin1(kFileName))
                               .arg(csv.firstDamagedLine);
    else if (csv.damagedLines > 1)
        contents.problem =
            QStringLiteral("В файле %1 пропущены повреждённые строки: %2 (первая — строка %3).")
                .arg(QString::fromLatin1(kFileName))
                .arg(csv.damagedLines)
                .arg(csv.firstDamagedLine);
    return contents;
}

bool BatteryLog::append(const BatteryEvent &event, QString *error)
{
    const QByteArray path = QFile::encodeName(m_path);
    // O_RDWR because pread() below needs read access; O_APPEND puts each write at the current end
    // of the file.
    const int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = qt_error_string(errno);
        return false;
    }
    QByteArray bytes;
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            bytes += '\n';
    } else {
        bytes += batteryCsvHeader();
    }
    // Header or line end and the event share one buffer, so normally a single write() carries them
    // all.
    bytes += formatBatteryLine(event);
    bool ok = writeAll(fd, bytes);
    // Saved before close(), which may overwrite errno.
    int failure = ok ? 0 : errno;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        failure = errno;
    }
    ::close(fd);
    if (!ok && error)
        *error = qt_error_string(failure);
    return ok;
}

} // namespace kestrel
