#pragma once

#include <QString>

namespace kestrel::power {

// `kestrel --kill-power`: the working folder (`workDirOption`, --workdir, or the usual choice),
// never created; the steps on standard error and in the kernel log (/dev/kmsg, or the file that
// KESTREL_KMSG names); a watchdog that ends the process within 15 s whatever hangs. Returns the
// exit status (KillPowerStatus).
int runKillPowerProgram(const QString &workDirOption, bool dryRun, bool force);

} // namespace kestrel::power
