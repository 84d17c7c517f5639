#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <atomic>
#include <mutex>

namespace kestrel {

// A message: the time in the locale's long time format followed directly by the text, which
// begins with a blank (" сбой сети").
// The locale's long time format without the time zone, e.g. "HH:mm:ss".
QString longTimeFormat(const QLocale &locale);

QString messageLine(const QDateTime &when, const QString &text, const QLocale &locale);

// The line logged at every start: short date, blank, long time, blank, the start banner.
QString startLine(const QDateTime &now, const QLocale &locale);

// The append-only message log "report.txt": one Windows-1251 line per message, ended by CR LF.
// Lines come from the GUI thread and from the link thread; the file is never held open
// between them. A lost line never stops the caller.
class MessageLog
{
public:
    explicit MessageLog(QString path = QStringLiteral("report.txt"));

    // Follows the "autosave messages" check box; on at start.
    void setAutoSave(bool on) { m_autoSave.store(on, std::memory_order_relaxed); }
    bool autoSave() const { return m_autoSave.load(std::memory_order_relaxed); }

    // Appends one line (creating the file if it is missing) while autosave is on; does nothing
    // at all while it is off. The first failure of the run is reported once on stderr, and so
    // is the first success after it; the lost line is not retried.
    void WriteReport(const QString &line);

    const QString &path() const { return m_path; }

private:
    bool append(const QByteArray &bytes, QString &error) const;

    const QString m_path;
    const QByteArray m_encodedPath;
    std::atomic<bool> m_autoSave{true};

    // Held for each whole create+open+write+close, so the lines of two threads never
    // interleave in the file; also guards the two report flags below.
    std::mutex m_appendMutex;
    bool m_failing = false;          // the last append failed
    bool m_failureReported = false;  // a failure has been reported in this run
    bool m_recoveryReported = false; // a success after a failure has been reported
};

} // namespace kestrel
