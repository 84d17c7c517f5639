/*
 * Keeps a device path for each of the four COM names, starting from the defaults and replacing
 * those that a text names. fromFile() reads the file and leaves the parsing to fromText(), then
 * prints the warnings it collected.
 */
#include "link/PortMap.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace kestrel {

PortMap::PortMap()
{
    for (int i = 0; i < kPorts; ++i)
        m_paths[i] = QStringLiteral("/dev/ttyS%1").arg(i);
}

PortMap PortMap::fromText(const QString &text, QStringList *warnings)
{
    PortMap map;
    // "com2 = /dev/ttyUSB0 " gives "2" and "/dev/ttyUSB0": case and outer blanks do not matter,
    // blanks inside a path are kept. COM5 or an empty path does not match.
    static const QRegularExpression line(QStringLiteral("^\\s*COM([1-4])\\s*=\\s*(\\S.*?)\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString l = lines[i];
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
        const QString trimmed = l.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')) || trimmed.startsWith(QLatin1Char(';')))
            continue;
        const auto m = line.match(l);
        if (!m.hasMatch()) {
            if (warnings)
                warnings->append(QStringLiteral("comports.ini line %1 is not COMn=/path/to/device: \"%2\"")
                                     .arg(i + 1)
                                     .arg(trimmed));
            continue;
        }
        // The pattern lets only 1 to 4 through, so the index is 0 to 3. When a name is listed
        // twice, the later line wins.
        map.m_paths[m.captured(1).toInt() - 1] = m.captured(2);
    }
    return map;
}

PortMap PortMap::fromFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return PortMap();
    QStringList warnings;
    // The map is a few lines; anything longer than 64 KiB is not a port map.
    PortMap map = fromText(QString::fromUtf8(f.read(64 * 1024)), &warnings);
    for (const QString &w : warnings)
        qWarning("Kestrel: %s", qPrintable(w));
    return map;
}

QString PortMap::devicePath(int comIndex) const
{
    // An index outside 0 to 3 gives an empty path here and is ignored by setDevicePath().
    if (comIndex < 0 || comIndex >= kPorts)
        return QString();
    return m_paths[comIndex];
}

void PortMap::setDevicePath(int comIndex, const QString &path)
{
    if (comIndex >= 0 && comIndex < kPorts)
        m_paths[comIndex] = path;
}

} // namespace kestrel
