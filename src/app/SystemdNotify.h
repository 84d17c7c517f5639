#pragma once

#include <QByteArray>
#include <chrono>

// The service manager's notification socket, through Debian's libsystemd. Only the program
// without a window links it.
namespace kestrel::app {

// Sends `state` ("READY=1", "STATUS=...", "WATCHDOG=1") when the program runs under a manager
// that listens (NOTIFY_SOCKET set); does nothing otherwise.
void notifySystemd(const QByteArray &state);

// The manager's watchdog limit (WatchdogSec) for this process; zero when there is none.
std::chrono::microseconds systemdWatchdog();

} // namespace kestrel::app
