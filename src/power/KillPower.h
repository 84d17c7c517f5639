#pragma once

#include <QString>
#include <chrono>
#include <functional>

namespace kestrel::power {

// How `kestrel --kill-power` ends.
enum KillPowerStatus : int {
    kConfirmed = 0, // the unit confirmed a turning-off command (or, without the flag, nothing to do)
    kNoUnit = 1,    // no unit answered (or another Kestrel holds the folder: nothing was tried)
    kUsage = 2,     // the command line was wrong
    kRefused = 3,   // the unit answered, but confirmed none of the turning-off commands
};

struct KillPowerRequest
{
    QString workDir;     // read only: comports.ini, lastport.ini, server.ini; never created
    bool dryRun = false; // all but the turning-off commands, which are named instead
    bool force = false;  // act without the power-down flag
    // A step whose worst case would end after this (from the start of the run) is left out.
    std::chrono::milliseconds limit{14'000};
};

// The last step of a shutdown on low battery: tells the unit to turn its output off after its
// grace delay and back on when the mains return, so the machines it feeds start again.
//   1. The folder's settings are taken only from files root may believe (readHookSettings: owned
//      by root or by the folder's owner, writable by nobody else); each one left out is told.
//   2. Without `force` nothing is done unless the power-down flag ([shutdown] flag in server.ini,
//      /etc/killpower by default) exists; nothing either while another Kestrel holds the folder.
//   3. The unit is looked for with "Y" on the port where it last answered (lastport.ini), then
//      on COM1 and COM2 of comports.ini.
//   4. "Q": on battery "S", on mains "@000". "S" refused (the mains came back in between) or
//      unanswered: "@000". "@000" not confirmed either: on battery "K" twice, 2 s apart, the
//      last resort; on mains never (the output would stay off with the mains there): kRefused.
//   5. The unit's grace delay, wake-up delay and return charge ("p", "r", "e") are read last.
// Every step is told through `say`, one line each. No file is written, no lock taken. Runs on a
// thread that may wait (never a GUI thread).
int killPower(const KillPowerRequest &request, const std::function<void(const QString &line)> &say);

} // namespace kestrel::power
