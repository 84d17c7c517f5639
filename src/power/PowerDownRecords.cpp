/*
 * Keeps two small records in the working folder and derives from them how long the last halt took.
 * load() must come first: it fills the state that unitFound compares with and graceDelayRead
 * judges by. Changes are made in memory first, then handed to write().
 */
#include "power/PowerDownRecords.h"

#include "records/FileWriter.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QtDebug>

namespace kestrel::power {

PowerDownRecords::PowerDownRecords(QString workDir, FileWriter *writer, QString wtmpPath)
    : m_workDir(std::move(workDir)), m_writer(writer), m_wtmpPath(std::move(wtmpPath))
{
}

void PowerDownRecords::load()
{
    m_port = readLastPort(m_workDir);
    QFile file(QDir(m_workDir).filePath(shutdownRecordFileName()));
    if (file.open(QIODevice::ReadOnly))
        m_record = parseShutdownRecord(file.read(4096));
    m_haltSeconds.reset();
    // A shutdown already reported needs no halt length, so the login records are not searched
    // again.
    if (!m_record || m_record->reported)
        return;
    if (const auto end = systemShutdownAfter(m_wtmpPath, m_record->forcedAt, kLongestHalt))
        m_haltSeconds = static_cast<int>(m_record->forcedAt.secsTo(*end));
}

void PowerDownRecords::unitFound(const UnitPort &port)
{
    if (m_port == port)
        return;
    m_port = port;
    write(lastPortFileName(), formatLastPort(port));
}

void PowerDownRecords::forcedShutdown(const QDateTime &when)
{
    // Starting with `reported` false lets the next start give its warning once for this shutdown.
    m_record = ShutdownRecord{when.toUTC(), false};
    m_haltSeconds.reset(); // this shutdown's length is known only after it
    write(shutdownRecordFileName(), formatShutdownRecord(*m_record));
}

QString PowerDownRecords::graceDelayRead(int seconds)
{
    // Equal is long enough: after a halt of 45 s, a delay of 45 gives nothing and 20 gives the
    // message.
    if (!m_record || m_record->reported || !m_haltSeconds || seconds >= *m_haltSeconds)
        return {};
    m_record->reported = true;
    write(shutdownRecordFileName(), formatShutdownRecord(*m_record));
    return QStringLiteral(" задержка выключения ИБП (%1 с) короче, чем длилось прошлое выключение компьютера "
                          "(%2 с): ИБП может отключить питание раньше, чем система остановится; увеличьте "
                          "задержку (параметр p)")
        .arg(seconds)
        .arg(*m_haltSeconds);
}

void PowerDownRecords::write(const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(m_workDir).filePath(name);
    // Path and bytes are captured by value, so the job needs neither this object nor the caller's
    // arguments when it runs.
    const auto job = [path, bytes] {
        // Whole or not at all: written aside, then renamed over the old one.
        QSaveFile file(path);
        if (!(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(bytes) == bytes.size() &&
              file.commit()))
            qWarning().noquote() << "Kestrel: не удалось записать" << path << "-" << file.errorString();
    };
    if (m_writer)
        m_writer->post(job);
    else
        job();
}

} // namespace kestrel::power
