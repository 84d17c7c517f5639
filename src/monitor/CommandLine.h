#pragma once

#include <QString>
#include <QStringList>

namespace kestrel {

// What the program was asked to do on its command line.
struct CommandLine
{
    enum class Action { Window, Headless, KillPower, BatteryReport, Help, Version, Error };
    Action action = Action::Window;
    QString workDir;     // --workdir DIR; empty: the usual place
    bool dryRun = false; // --kill-power --dry-run
    bool force = false;  // --kill-power --force
    bool json = false;   // --battery-report --json
    QString error;       // for Error: one line for standard error
    // For Error: the option may be one of Qt's (one dash), which only QApplication knows.
    bool maybeQtOption = false;
};

// Reads the arguments after the program's name: --headless, --kill-power with --dry-run and
// --force, --battery-report [--json], --workdir DIR (or --workdir=DIR), --help (-h), --version.
// Anything else is an error, and so are two modes at once and a mode's option without its mode.
// Qt's own options (-platform, -style ...) are taken by QApplication before this sees them.
CommandLine parseCommandLine(const QStringList &arguments);

// The text of --help and of --version, each ending with a line break.
QString helpText();
QString versionText();

} // namespace kestrel
