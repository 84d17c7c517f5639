/*
 * Checks parseCommandLine by running tables of argument lists through it and comparing the fields
 * of the returned CommandLine. Each test covers one group of switches: window and headless runs,
 * the power-off command, and the battery report. Every table mixes accepted combinations with
 * refused ones, since which switches exclude each other is as much the contract as what each one
 * sets. The checks are EXPECTs labelled with the joined arguments, so one bad row is reported by
 * its command line and the rows after it still run.
 */
#include "monitor/CommandLine.h"

#include <gtest/gtest.h>

using namespace kestrel;
using Action = CommandLine::Action;

TEST(CommandLineParse, TakesTheOptionsAndRefusesTheRest)
{
    struct Case
    {
        QStringList arguments;
        Action action;
        QString workDir;
        // True only for a lone "-platform", still an Error here. Adding "--headless" on either
        // side makes it false, because a run without a window has no use for a Qt option.
        bool maybeQtOption;
    };
    // Help wins over an unknown option after it ("-h --bogus") and "--version" wins over
    // "--headless", so neither is an Error. "--workdir" needs a non-empty value: both the bare
    // form and "--workdir=" are refused.
    const Case cases[] = {
        {{}, Action::Window, {}, false},
        {{"--headless"}, Action::Headless, {}, false},
        {{"--headless", "--workdir", "/var/lib/kestrel"}, Action::Headless, "/var/lib/kestrel", false},
        {{"--workdir=/srv/ups", "--headless"}, Action::Headless, "/srv/ups", false},
        {{"--workdir", "/srv/ups"}, Action::Window, "/srv/ups", false},
        {{"--help"}, Action::Help, {}, false},
        {{"-h", "--bogus"}, Action::Help, {}, false},
        {{"--headless", "--version"}, Action::Version, {}, false},
        {{"--workdir"}, Action::Error, {}, false},
        {{"--workdir="}, Action::Error, {}, false},
        {{"--bogus"}, Action::Error, {}, false},
        {{"--headless", "-platform"}, Action::Error, {}, false},
        {{"-platform", "--headless"}, Action::Error, {}, false},
        {{"-platform"}, Action::Error, {}, true},
        {{"headless"}, Action::Error, {}, false},
    };
    for (const Case &c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        const std::string args = c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.action, c.action) << args;
        EXPECT_EQ(line.workDir, c.workDir) << args;
        EXPECT_EQ(line.maybeQtOption, c.maybeQtOption) << args;
        // Holds in both directions: an Error must carry a text, and any other action must leave it
        // empty.
        EXPECT_EQ(line.error.isEmpty(), c.action != Action::Error) << args;
        EXPECT_FALSE(line.error.contains('\n')) << "one line: " << args;
    }
}

TEST(CommandLineParse, KillPowerWithItsOptions)
{
    struct Case
    {
        QStringList arguments;
        Action action;
        bool dryRun;
        bool force;
    };
    // The modifiers are recorded even when the line is refused: "--dry-run" alone gives Error with
    // dryRun still true, because it has no "--kill-power" to modify.
    const Case cases[] = {
        {{"--kill-power"}, Action::KillPower, false, false},
        {{"--kill-power", "--workdir", "/var/lib/kestrel"}, Action::KillPower, false, false},
        {{"--dry-run", "--kill-power"}, Action::KillPower, true, false},
        {{"--kill-power", "--force", "--dry-run"}, Action::KillPower, true, true},
        {{"--dry-run"}, Action::Error, true, false},
        {{"--force", "--headless"}, Action::Error, false, true},
        {{"--kill-power", "--headless"}, Action::Error, false, false},
        {{"--kill-power", "-platform"}, Action::Error, false, false},
    };
    for (const Case &c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        const std::string args = c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.action, c.action) << args;
        EXPECT_EQ(line.dryRun, c.dryRun) << args;
        EXPECT_EQ(line.force, c.force) << args;
        EXPECT_FALSE(line.maybeQtOption) << "no window, so no Qt option: " << args;
    }
    // The table has no workDir column, so the folder is checked here, in its "=" form.
    EXPECT_EQ(parseCommandLine({"--kill-power", "--workdir=/srv/ups"}).workDir, QStringLiteral("/srv/ups"));
    EXPECT_TRUE(helpText().contains(QStringLiteral("--kill-power")));
}

TEST(CommandLineParse, BatteryReportAndItsJson)
{
    struct Case
    {
        QStringList arguments;
        Action action;
        bool json;
        QString workDir;
    };
    // "--version" overrides the report, while "--headless" and "--kill-power" conflict with it.
    // "--json" alone is an Error that still leaves json set.
    const Case cases[] = {
        {{"--battery-report"}, Action::BatteryReport, false, {}},
        {{"--battery-report", "--json"}, Action::BatteryReport, true, {}},
        {{"--json", "--workdir", "/srv/ups", "--battery-report"}, Action::BatteryReport, true, "/srv/ups"},
        {{"--json"}, Action::Error, true, {}},
        {{"--battery-report", "--headless"}, Action::Error, false, {}},
        {{"--battery-report", "--version"}, Action::Version, false, {}},
        {{"--battery-report", "--kill-power"}, Action::Error, false, {}},
    };
    for (const Case &c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        const std::string args = c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.action, c.action) << args;
        EXPECT_EQ(line.json, c.json) << args;
        EXPECT_EQ(line.workDir, c.workDir) << args;
        EXPECT_EQ(line.error.isEmpty(), c.action != Action::Error) << args;
    }
    // A report takes no Qt option: it never starts a GUI application.
    EXPECT_FALSE(
        parseCommandLine({QStringLiteral("-platform"), QStringLiteral("--battery-report")}).maybeQtOption);
    // The same pair in the opposite order: the answer must not depend on which argument is met
    // first.
    EXPECT_FALSE(
        parseCommandLine({QStringLiteral("--battery-report"), QStringLiteral("-platform")}).maybeQtOption);
    EXPECT_TRUE(helpText().contains(QStringLiteral("--battery-report")));
}
