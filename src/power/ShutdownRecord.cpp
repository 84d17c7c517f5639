/*
 * Turns a shutdown record into two lines of text and back, and finds the time of a system shutdown
 * in login records. systemShutdownAfter cuts a stretch of whole records from the end of the file
 * and hands it to systemShutdownIn, which searches plain bytes. An invalid `after`, a file that
 * can't be opened and a missing entry all give the same empty result.
 */
#include "power/ShutdownRecord.h"

#include <QFile>
#include <QList>
#include <cstring>
#include <utmp.h>

namespace kestrel::power {
namespace {

// How much of the end of the login records is read: thousands of records, far more than the
// logins of one uptime usually add after a shutdown's entry.
constexpr qint64 kWtmpTail = 1 << 20;

} // namespace

QByteArray formatShutdownRecord(const ShutdownRecord &record)
{
    return "fsd=" + record.forcedAt.toUTC().toString(Qt::ISODate).toLatin1() +
           "\r\nreported=" + (record.reported ? "1" : "0") + "\r\n";
}

std::optional<ShutdownRecord> parseShutdownRecord(QByteArrayView text)
{
    std::optional<ShutdownRecord> record;
    // Kept apart from the record because "reported=1" may come before "fsd=", and a later valid
    // "fsd=" line replaces the whole record.
    bool reported = false;
    for (const QByteArray &rawLine : text.toByteArray().split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith("fsd=")) {
            const QDateTime at = QDateTime::fromString(QString::fromLatin1(line.mid(4)), Qt::ISODate);
            if (at.isValid())
                record = ShutdownRecord{at.toUTC(), false};
        } else if (line == "reported=1") {
            reported = true;
        }
    }
    if (record)
        record->reported = reported;
    return record;
}

std::optional<QDateTime> systemShutdownIn(QByteArrayView wtmp, const QDateTime &after,
                                          std::chrono::seconds within)
{
    if (!after.isValid())
        return std::nullopt;
    const qint64 from = after.toSecsSinceEpoch();
    const qint64 to = from + within.count();
    std::optional<qint64> found;
    const qsizetype size = static_cast<qsizetype>(sizeof(struct utmp));
    for (qsizetype at = 0; at + size <= wtmp.size(); at += size) {
        struct utmp entry;
        // Copied out because the bytes need not be aligned for the struct.
        std::memcpy(&entry, wtmp.data() + at, sizeof entry);
        if (entry.ut_type != RUN_LVL || std::strncmp(entry.ut_user, "shutdown", sizeof entry.ut_user) != 0)
            continue;
        const qint64 when = entry.ut_tv.tv_sec;
        // Both ends count: from 1000 with 60 s, 1000 and 1060 match and 1061 does not. The
        // earliest time wins, whatever the order of the records.
        if (when >= from && when <= to && (!found || when < *found))
            found = when;
    }
    if (!found)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*found, Qt::UTC);
}

std::optional<QDateTime> systemShutdownAfter(const QString &wtmpPath, const QDateTime &after,
                                             std::chrono::seconds within)
{
    QFile file(wtmpPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 record = static_cast<qint64>(sizeof(struct utmp));
    const qint64 size = file.size() - file.size() % record;
    // Dividing first keeps the start on a record boundary: with 384-byte records the tail is 2730
    // * 384 = 1048320 bytes. A shorter file is read from 0.
    const qint64 start = std::max<qint64>(0, size - kWtmpTail / record * record);
    if (!file.seek(start))
        return std::nullopt;
    return systemShutdownIn(file.read(size - start), after, within);
}

QString systemWtmpPath()
{
    return QStringLiteral(_PATH_WTMP);
}

} // namespace kestrel::power
