#include "records/MessageLog.h"

#include "common/Cp1251.h"
#include "records/FileWriter.h"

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

MessageLog::MessageLog(QString path, FileWriter *writer)
    : m_path(std::move(path)), m_writer(writer), m_sink(std::make_shared<Sink>(m_path))
{
}

MessageLog::Sink::Sink(const QString &filePath) : path(filePath), encodedPath(QFile::encodeName(filePath)) {}

void MessageLog::WriteReport(const QString &line)
{
    if (!autoSave())
        return;
    QByteArray bytes = toCp1251(line) + "\r\n";
    if (m_writer)
        m_writer->post([sink = m_sink, bytes = std::move(bytes)] { sink->write(bytes); });
    else
        m_sink->write(bytes);
}

void MessageLog::Sink::write(const QByteArray &bytes)
{
    std::lock_guard lock(appendMutex);
    QString error;
    if (append(bytes, error)) {
        if (failing && !recoveryReported) {
            qWarning().noquote() << "Kestrel: журнал сообщений" << path << "снова записывается";
            recoveryReported = true;
        }
        failing = false;
        return;
    }
    if (!failureReported) {
        qWarning().noquote() << "Kestrel: не удалось дописать журнал сообщений" << path << "-" << error
                             << "; сообщения в файл не сохраняются";
        failureReported = true;
    }
    failing = true;
}

// One write() for the whole line and its CR LF: O_APPEND places it at the end in one piece.
// Only a short write (full disk, signal) makes a second call for the remainder.
bool MessageLog::Sink::append(const QByteArray &bytes, QString &error) const
{
    const int fd = ::open(encodedPath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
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
