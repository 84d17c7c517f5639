/*
 * Turns the unit's last known port into one line of text and back. Reading goes from readLastPort
 * to parseLastPort, and a missing file and a malformed line both come out as nothing.
 */
#include "power/LastPort.h"

#include "common/Cp1251.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace kestrel::power {

QByteArray formatLastPort(const UnitPort &port)
{
    return toCp1251(port.portName + QLatin1Char('=') + port.device + QStringLiteral("\r\n"));
}

std::optional<UnitPort> parseLastPort(QByteArrayView text)
{
    const QString all = fromCp1251(text.toByteArray());
    // Only the text before the first line feed counts, and trimming removes the CR that
    // formatLastPort writes. "COM5=/dev/ttyS4" fails the pattern below.
    const QString line = all.section(QLatin1Char('\n'), 0, 0).trimmed();
    // A device path is printable ASCII without blanks (/dev/ttyUSB0, /dev/serial/by-id/...).
    static const QRegularExpression form(QStringLiteral("^(COM[1-4])[ \\t]*=[ \\t]*(/[!-~]*)$"));
    const QRegularExpressionMatch match = form.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return UnitPort{match.captured(1), match.captured(2)};
}

std::optional<UnitPort> readLastPort(const QString &folder)
{
    QFile file(QDir(folder).filePath(lastPortFileName()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parseLastPort(file.read(4096));
}

} // namespace kestrel::power
