#include "records/MessageLog.h"

#include "common/Cp1251.h"

#include <QFile>
#include <QtDebug>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestrel {

QString longTimeFormat(const QLocale &locale)
{
    // Qt's long time format names the time zone as well; a message carries the clock time only.
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

QString messageLine(const QDateTime &when, const QString &text, const QLocale &locale)
{
    return locale.toString(when.time(), longTimeFormat(locale)) + text;
}

QString startLine(const QDateTime &now, const QLocale &locale)
{
    return locale.toString(now.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(now.time(), longTimeFormat(locale)) + u' ' +
           QString::fromUtf8("-----------Запуск программы-----------");
}

MessageLog::MessageLog(QString path) : m_path(std::move(path)), m_encodedPath(QFile::encodeName(m_path)) {}

void MessageLog::WriteReport(const QString &line)
{
    if (!autoSave())
        return;
    const QByteArray bytes = toCp1251(line) + "\r\n";

    std::lock_guard lock(m_appendMutex);
    QString error;
    if (append(bytes, error)) {
        if (m_failing && !m_recoveryReported) {
            qWarning().noquote() << "Kestrel: журнал сообщений" << m_path << "снова записывается";
            m_recoveryReported = true;
        }
        m_failing = false;
        return;
    }
    if (!m_failureReported) {
        qWarning().noquote() << "Kestrel: не удалось дописать журнал сообщений" << m_path << "-" << error
                             << "; сообщения в файл не сохраняются";
        m_failureReported = true;
    }
    m_failing = true;
}

// One write() for the whole line and its CR LF: O_APPEND places it at the end in one piece.
// Only a short write (full disk, signal) makes a second call for the remainder.
bool MessageLog::append(const QByteArray &bytes, QString &error) const
{
    const int fd = ::open(m_encodedPath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = qt_error_string(errno);
        return false;
    }
    const off_t sizeBefore = ::lseek(fd, 0, SEEK_END);
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = qt_error_string(written < 0 ? errno : ENOSPC);
            // A full disk took part of the line: take it back, so the log holds whole lines.
            if (sizeBefore >= 0 && left < bytes.size())
                (void)!::ftruncate(fd, sizeBefore);
            ::close(fd);
            return false;
        }
        data += written;
        left -= written;
    }
    if (::close(fd) != 0) {
        error = qt_error_string(errno);
        return false;
    }
    return true;
}

} // namespace kestrel
