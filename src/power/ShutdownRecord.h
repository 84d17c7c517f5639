#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

namespace kestrel::power {

// What the monitoring keeps of the last shutdown that a NUT primary asked for: when its FSD came
// (upsmon sets it right before it runs SHUTDOWNCMD), and whether the message about the unit's
// grace delay against that shutdown's length has been given.
struct ShutdownRecord
{
    QDateTime forcedAt; // UTC
    bool reported = false;

    bool operator==(const ShutdownRecord &) const = default;
};

inline QString shutdownRecordFileName()
{
    return QStringLiteral("shutdown.ini");
}

// "fsd=2026-03-15T09:12:04Z" and "reported=0" or "1", each with CR LF.
QByteArray formatShutdownRecord(const ShutdownRecord &record);
// Nothing unless the text holds a valid "fsd=" line; "reported" is 0 when missing.
std::optional<ShutdownRecord> parseShutdownRecord(QByteArrayView text);

// The system's own record of its shutdown: the "shutdown" entry that is written to the login
// records (wtmp) once every service has stopped, just before the file systems go read-only. The
// first one at or after `after` and not more than `within` later, from the bytes of such a file
// (records of the system's utmp layout; a torn last record is left out).
std::optional<QDateTime> systemShutdownIn(QByteArrayView wtmp, const QDateTime &after,
                                          std::chrono::seconds within);
// The same from the file, reading only its end (the last shutdown is among the last records).
std::optional<QDateTime> systemShutdownAfter(const QString &wtmpPath, const QDateTime &after,
                                             std::chrono::seconds within);

// The login records' file on this system.
QString systemWtmpPath();

} // namespace kestrel::power
