#pragma once

#include "power/LastPort.h"
#include "power/ShutdownRecord.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace kestrel {
class FileWriter;
}

namespace kestrel::power {

// What the monitoring keeps in the working folder for the end of a shutdown and the start after
// it: where the unit answered (lastport.ini, read by `kestrel --kill-power`), and when a NUT
// primary asked for the last shutdown (shutdown.ini). With the system's own record of when that
// shutdown ended, the next start knows how long the machine took to halt, and says once when the
// unit's grace delay is shorter. Files go through the program's one writer; lives on the
// monitor's thread.
class PowerDownRecords
{
public:
    // The shutdown's end is looked for in `wtmpPath` (the system's login records).
    PowerDownRecords(QString workDir, FileWriter *writer, QString wtmpPath = systemWtmpPath());

    // At start: the two files, and the halt's length when the last FSD led to a shutdown.
    void load();
    // The unit answered on `port`; written when it changed.
    void unitFound(const UnitPort &port);
    // A primary set FSD at `when`: a shutdown for low battery is about to begin.
    void forcedShutdown(const QDateTime &when);
    // The unit's grace delay, read from it: the message (beginning with a blank) when it is
    // shorter than the last halt, given once per shutdown; empty otherwise.
    QString graceDelayRead(int seconds);

    // How long the last halt took, from the FSD to the system's shutdown entry; nothing when
    // unknown.
    std::optional<int> lastHaltSeconds() const { return m_haltSeconds; }

    // The longest a halt is taken to last: a shutdown entry later than this after the FSD
    // belongs to another shutdown.
    static constexpr std::chrono::seconds kLongestHalt{3600};

private:
    void write(const QString &name, const QByteArray &bytes);

    QString m_workDir;
    FileWriter *m_writer;
    QString m_wtmpPath;
    std::optional<UnitPort> m_port;
    std::optional<ShutdownRecord> m_record;
    std::optional<int> m_haltSeconds;
};

} // namespace kestrel::power
