#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace kestrel {

// Every text the UPS sends and every file the program writes is 8-bit Windows-1251.
// The table is our own so the result never depends on which codecs Qt was built with.
QString fromCp1251(QByteArrayView bytes);

// Characters outside the code page become '?'.
QByteArray toCp1251(QStringView text);

} // namespace kestrel
