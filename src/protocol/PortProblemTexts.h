#pragma once

#include "link/OpenFailure.h"

#include <QString>

namespace kestrel {

// The box shown once at the first search when this user may not open a port: names the device
// and what to do about it.
// The box shown when another program holds the port.
QString busyPortText(const QString &portName);

QString noPermissionText(const QString &portName, const QString &devicePath, const PermissionFix &fix);

// The quiet message (it begins with a blank) for a port whose device is not there or is not a
// serial device; many machines simply have no COM2.
QString unavailablePortText(const QString &portName, const QString &devicePath, OpenFailure why);

} // namespace kestrel
