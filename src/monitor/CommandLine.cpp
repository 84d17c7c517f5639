/*
 * Turns the argument list into one CommandLine: a single left-to-right pass collects the switches,
 * then the combination is checked. The pass ends at the first help or version request or the first
 * error, so what follows is not parsed. Modes are held in local flags until the end, which lets a
 * mode and its options come in either order. The result's action is settled last, and nothing is
 * printed here: errors and texts are handed back as strings.
 */
#include "monitor/CommandLine.h"

namespace kestrel {

CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    bool headless = false;
    bool killPower = false;
    bool report = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        // Whichever comes first decides: "--help --bogus" gives Help, while "--bogus --help" gives
        // Error.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (arg == QLatin1String("--version")) {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (arg == QLatin1String("--headless")) {
            headless = true;
        } else if (arg == QLatin1String("--kill-power")) {
            killPower = true;
        } else if (arg == QLatin1String("--dry-run")) {
            line.dryRun = true;
        } else if (arg == QLatin1String("--force")) {
            line.force = true;
        } else if (arg == QLatin1String("--battery-report")) {
            report = true;
        } else if (arg == QLatin1String("--json")) {
            line.json = true;
        } else if (arg == QLatin1String("--workdir") || arg.startsWith(QLatin1String("--workdir="))) {
            QString dir;
            if (arg.contains(QLatin1Char('='))) {
                // Takes everything after the first "=", so a folder name may hold one itself:
                // "--workdir=/a=b" gives "/a=b".
                dir = arg.section(QLatin1Char('='), 1);
            } else if (i + 1 < arguments.size()) {
                // Stepping `i` here keeps the folder from being parsed as an option on the next
                // round.
                dir = arguments.at(++i);
            }
            // Reached by "--workdir=", by "--workdir" as the last argument and by an empty
            // argument after it.
            if (dir.isEmpty()) {
                line.action = CommandLine::Action::Error;
                line.error = QStringLiteral("--workdir needs a folder");
                return line;
            }
            // A repeated --workdir replaces the earlier one.
            line.workDir = dir;
        } else {
            line.action = CommandLine::Action::Error;
            line.error = QStringLiteral("unknown option %1 (see --help)").arg(arg);
            // The flags cover the modes already passed, mid(i) those still to come, as the pass
            // stops here. So "-platform offscreen" sets it, but "-platform offscreen --headless"
            // does not, nor does a word without a dash or an option with two.
            line.maybeQtOption = !headless && !killPower && !report && arg.startsWith(QLatin1Char('-')) &&
                                 !arg.startsWith(QLatin1String("--")) &&
                                 !arguments.mid(i).contains(QStringLiteral("--headless")) &&
                                 !arguments.mid(i).contains(QStringLiteral("--kill-power")) &&
                                 !arguments.mid(i).contains(QStringLiteral("--battery-report"));
            return line;
        }
    }
    // Counts different modes, not arguments: the same mode given twice is still one.
    if (int(headless) + int(killPower) + int(report) > 1) {
        line.action = CommandLine::Action::Error;
        // With all three modes given, the first text is used; without --kill-power the pair can
        // only be the other two.
        line.error = killPower && headless ? QStringLiteral("--kill-power and --headless do not go together")
                     : killPower ? QStringLiteral("--kill-power and --battery-report do not go together")
                                 : QStringLiteral("--battery-report and --headless exclude each other");
        return line;
    }
    // Checked after the pass, so "--force --kill-power" is as good as the reverse order.
    if ((line.dryRun || line.force) && !killPower) {
        line.action = CommandLine::Action::Error;
        line.error = QStringLiteral("--dry-run and --force go with --kill-power");
        return line;
    }
    if (line.json && !report) {
        line.action = CommandLine::Action::Error;
        line.error = QStringLiteral("--json goes with --battery-report");
        return line;
    }
    // At most one flag is set by now, so the order of these tests does not matter; with none set
    // the window opens.
    line.action = killPower  ? CommandLine::Action::KillPower
                  : report   ? CommandLine::Action::BatteryReport
                  : headless ? CommandLine::Action::Headless
                             : CommandLine::Action::Window;
    return line;
}

QString helpText()
{
    return QStringLiteral(
        "Usage: kestrel [--headless | --battery-report [--json]] [--workdir DIR]\n"
        "       kestrel --kill-power [--dry-run] [--force] [--workdir DIR]\n"
        "Monitors and services a UPS that speaks the Smart serial protocol.\n"
        "\n"
        "  --headless      run without a window: search, polling, alerts, report.txt,\n"
        "                  day files and the journal; messages also go to standard output\n"
        "  --battery-report\n"
        "                  print the battery passport from the working folder's files\n"
        "                  (battery.csv, battery.ini, day files) and exit; no port is opened\n"
        "  --json          with --battery-report: print it as JSON\n"
        "  --workdir DIR   the working folder (settings, comports.ini, report.txt, day files)\n"
        "  --kill-power    the last step of a shutdown on low battery: tell the UPS to turn\n"
        "                  its output off after its grace delay and back on when the mains\n"
        "                  return. Acts only while the power-down flag exists ([shutdown] flag\n"
        "                  in server.ini, default /etc/killpower); writes no file; ends within\n"
        "                  15 s. Exit status: 0 the unit confirmed (or no flag: nothing to do),\n"
        "                  1 no unit answered, 3 the unit refused every command, 2 usage error\n"
        "  --dry-run       with --kill-power: all but the turning-off command, which is named\n"
        "  --force         with --kill-power: act without the power-down flag\n"
        "  --help          this text\n"
        "  --version       the program's version\n"
        "\n"
        "SIGTERM and SIGINT close the program as its window's close does.\n");
}

QString versionText()
{
    // Joined by the compiler, so KESTREL_VERSION must be a macro that expands to a string literal.
    return QStringLiteral("kestrel " KESTREL_VERSION "\n");
}

} // namespace kestrel
