#include "app/SystemdNotify.h"

#include <systemd/sd-daemon.h>

namespace kestrel::app {

void notifySystemd(const QByteArray &state)
{
    // A manager that went away is no reason to stop monitoring: the result is not needed.
    (void)sd_notify(0, state.constData());
}

std::chrono::microseconds systemdWatchdog()
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(usec));
}

} // namespace kestrel::app
