#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace kestrel::power {

// Where the unit last answered: the COM name and the device behind it at that moment. The
// monitoring keeps it in the working folder, so `kestrel --kill-power`, at the end of a shutdown,
// goes to the right device first instead of searching.
struct UnitPort
{
    QString portName; // "COM1" .. "COM4"
    QString device;   // e.g. /dev/ttyUSB0

    bool operator==(const UnitPort &) const = default;
};

inline QString lastPortFileName()
{
    return QStringLiteral("lastport.ini");
}

// One line in the form of comports.ini, "COM1=/dev/ttyUSB0", CR LF, Windows-1251 like every file
// Kestrel writes.
QByteArray formatLastPort(const UnitPort &port);
// The first line of that form; nothing for anything else (another COM name, no device, a
// device that is not an absolute path of printable ASCII without blanks).
std::optional<UnitPort> parseLastPort(QByteArrayView text);
// The file in `folder`; nothing when it is missing or unreadable. Reads at most a few KB.
std::optional<UnitPort> readLastPort(const QString &folder);

} // namespace kestrel::power
