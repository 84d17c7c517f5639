#include "monitor/CommandLine.h"

namespace kestrel {

CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    bool headless = false;
    bool report = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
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
        } else if (arg == QLatin1String("--battery-report")) {
            report = true;
        } else if (arg == QLatin1String("--json")) {
            line.json = true;
        } else if (arg == QLatin1String("--workdir") || arg.startsWith(QLatin1String("--workdir="))) {
            QString dir;
            if (arg.contains(QLatin1Char('='))) {
                dir = arg.section(QLatin1Char('='), 1);
            } else if (i + 1 < arguments.size()) {
                dir = arguments.at(++i);
            }
            if (dir.isEmpty()) {
                line.action = CommandLine::Action::Error;
                line.error = QStringLiteral("--workdir needs a folder");
                return line;
            }
            line.workDir = dir;
        } else {
            line.action = CommandLine::Action::Error;
            line.error = QStringLiteral("unknown option %1 (see --help)").arg(arg);
            line.maybeQtOption = !headless && !report && arg.startsWith(QLatin1Char('-')) &&
                                 !arg.startsWith(QLatin1String("--")) &&
                                 !arguments.mid(i).contains(QStringLiteral("--headless")) &&
                                 !arguments.mid(i).contains(QStringLiteral("--battery-report"));
            return line;
        }
    }
    if (report && headless) {
        line.action = CommandLine::Action::Error;
        line.error = QStringLiteral("--battery-report and --headless exclude each other");
        return line;
    }
    if (line.json && !report) {
        line.action = CommandLine::Action::Error;
        line.error = QStringLiteral("--json goes with --battery-report");
        return line;
    }
    line.action = report     ? CommandLine::Action::BatteryReport
                  : headless ? CommandLine::Action::Headless
                             : CommandLine::Action::Window;
    return line;
}

QString helpText()
{
    return QStringLiteral(
        "Usage: kestrel [--headless | --battery-report [--json]] [--workdir DIR]\n"
        "Monitors and services a UPS that speaks the Smart serial protocol.\n"
        "\n"
        "  --headless      run without a window: search, polling, alerts, report.txt,\n"
        "                  day files and the journal; messages also go to standard output\n"
        "  --battery-report\n"
        "                  print the battery passport from the working folder's files\n"
        "                  (battery.csv, battery.ini, day files) and exit; no port is opened\n"
        "  --json          with --battery-report: print it as JSON\n"
        "  --workdir DIR   the working folder (settings, comports.ini, report.txt, day files)\n"
        "  --help          this text\n"
        "  --version       the program's version\n"
        "\n"
        "SIGTERM and SIGINT close the program as its window's close does.\n");
}

QString versionText()
{
    return QStringLiteral("kestrel " KESTREL_VERSION "\n");
}

} // namespace kestrel
