#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

namespace kestrel {

class FileWriter;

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
//
// With a FileWriter, a line is handed to it and written there: the caller never waits for the
// disk. Without one, it is written on the caller's thread.
class MessageLog
{
public:
    explicit MessageLog(QString path = QStringLiteral("report.txt"), FileWriter *writer = nullptr);

    // Follows the "autosave messages" check box; on at start.
    void setAutoSave(bool on) { m_autoSave.store(on, std::memory_order_relaxed); }
    bool autoSave() const { return m_autoSave.load(std::memory_order_relaxed); }

    // Appends one line (creating the file if it is missing) while autosave is on; does nothing
    // at all while it is off. The first failure of the run is reported once on stderr, and so
    // is the first success after it; the lost line is not retried. Any thread.
    void WriteReport(const QString &line);

    const QString &path() const { return m_path; }

private:
    // The file's side, shared with the writer's jobs so a late one never outlives it.
    struct Sink
    {
        explicit Sink(const QString &path);
        void write(const QByteArray &bytes);
        bool append(const QByteArray &bytes, QString &error) const;

        const QString path;
        const QByteArray encodedPath;
        // Held for each whole create+open+write+close, so the lines of two threads never
        // interleave in the file; also guards the three report flags below.
        std::mutex appendMutex;
        bool failing = false;          // the last append failed
        bool failureReported = false;  // a failure has been reported in this run
        bool recoveryReported = false; // a success after a failure has been reported
    };

    const QString m_path;
    FileWriter *const m_writer;
    const std::shared_ptr<Sink> m_sink;
    std::atomic<bool> m_autoSave{true};
};

} // namespace kestrel
