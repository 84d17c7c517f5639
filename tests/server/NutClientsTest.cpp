// Debian's nut-client tools (upsc, upsmon) as the real clients of the server.
#include "NutFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/stat.h>

using namespace kestrel;
using kestrel::test::LineClient;
using kestrel::test::waitUntil;

namespace {

// Runs Debian's upsc and upsmon as child processes against a NutServer inside the test process,
// and compares what they print or do with the state of the unit. The fixture owns one UnitState: a
// test changes it through update(), and the next query from a tool or a LineClient has to show the
// change. startServer() comes before anything that needs server->port(), and both tests call it
// only after their skip checks. Both skip where starting programs is not allowed or the tool is
// not installed.
class NutClients : public ::testing::Test
{
protected:
    void startServer()
    {
        unit.update(test::fillConnectedUnit);
        server = std::make_unique<NutServer>(unit, test::loopbackSettings(), nullptr, nullptr);
        ASSERT_TRUE(server->start());
    }

    // Keep unit declared before server: members are destroyed in reverse order, so the unit
    // outlives the server built on it.
    UnitState unit;
    std::unique_ptr<NutServer> server;
};

TEST_F(NutClients, UpscListsTheUnitsValues)
{
    if (!kForksAllowed)
        GTEST_SKIP() << "starts other programs: not under ThreadSanitizer (the plain and AddressSanitizer "
                        "runs cover it)";
    const QString upsc = QStandardPaths::findExecutable(QStringLiteral("upsc"));
    if (upsc.isEmpty())
        GTEST_SKIP() << "upsc not found: install Debian's nut-client (scripts/install-deps.sh does)";
    startServer();
    unit.update([](UnitSnapshot &s) { s.replies['Q'].raw = QStringLiteral("10"); });
    QProcess process;
    process.start(upsc, {QStringLiteral("kestrel@127.0.0.1:%1").arg(server->port())});
    // Blocks the test thread for up to 20 s, so the server has to answer without any help from
    // this thread.
    ASSERT_TRUE(process.waitForFinished(20'000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    std::map<QString, QString> values;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Splits at the first ": ", so a later one stays in the value: "ups.status: OB" has it at
        // 10, giving the name left(10) and the value mid(12). A line without a separator gives -1
        // and one without a name gives 0; the check below refuses both.
        const qsizetype colon = line.indexOf(QLatin1String(": "));
        ASSERT_GT(colon, 0) << line.toStdString();
        values[line.left(colon)] = line.mid(colon + 2);
    }
    const std::map<QString, QString> expected = {
        {"battery.charge", "100.0"},
        {"battery.voltage", "27.87"},
        {"battery.runtime", "2520"},
        {"battery.date", "05/14/21"},
        {"input.voltage", "231.8"},
        {"input.frequency", "50.00"},
        {"input.transfer.low", "208"},
        {"input.transfer.high", "253"},
        {"input.sensitivity", "H"},
        {"output.voltage", "229.6"},
        {"ups.load", "9.1"},
        {"ups.temperature", "36.0"},
        {"ups.model", "Smart 700"},
        {"ups.serial", "WS9643050926"},
        {"ups.mfr.date", "11/29/96"},
        {"ups.id", "UPS_IDEN"},
        {"ups.firmware", "GWD"},
        {"ups.test.result", "Passed"},
        {"ups.status", "OB"},
        {"device.type", "ups"},
        {"driver.name", "kestrel"},
        {"device.model", "Smart 700"},
        {"device.serial", "WS9643050926"},
    };
    // Whole maps are compared, so an extra variable fails as surely as a missing one, while the
    // order upsc prints them in does not matter.
    EXPECT_EQ(values, expected) << out.toStdString();

    // One variable, and the list of units with its description.
    process.start(upsc,
                  {QStringLiteral("kestrel@127.0.0.1:%1").arg(server->port()), QStringLiteral("ups.status")});
    ASSERT_TRUE(process.waitForFinished(20'000));
    EXPECT_EQ(process.readAllStandardOutput().trimmed(), "OB");
    process.start(upsc, {QStringLiteral("-L"), QStringLiteral("127.0.0.1:%1").arg(server->port())});
    ASSERT_TRUE(process.waitForFinished(20'000));
    EXPECT_EQ(process.readAllStandardOutput().trimmed(), "kestrel: Kestrel: Smart 700 on COM2");

    // While the link is lost, upsc reports stale data and fails.
    unit.update([](UnitSnapshot &s) { s.link = LinkPhase::Lost; });
    process.start(upsc, {QStringLiteral("kestrel@127.0.0.1:%1").arg(server->port())});
    ASSERT_TRUE(process.waitForFinished(20'000));
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardError().contains("Data stale"));
}

TEST_F(NutClients, UpsmonAsPrimaryShutsDownOnlyOnBatteryAndLowBattery)
{
    if (!kForksAllowed)
        GTEST_SKIP() << "starts other programs: not under ThreadSanitizer (the plain and AddressSanitizer "
                        "runs cover it)";
    const QString upsmon = test::findUpsmon();
    if (upsmon.isEmpty())
        GTEST_SKIP() << "upsmon not found: install Debian's nut-client (scripts/install-deps.sh does)";
    startServer();
    test::UpsmonPrimary monitor(upsmon, QStringLiteral("kestrel"), server->port(), QStringLiteral("secret"));
    ASSERT_TRUE(monitor.started());
    const auto log = [&] { return monitor.log(); };
    const auto flagExists = [&] { return monitor.shutdownRan(); };

    // It logs in and takes primary.
    LineClient watcher(server->port());
    // The watcher sends no login, so the count of 1 is upsmon's own.
    ASSERT_TRUE(
        waitUntil([&] { return watcher.ask("GET NUMLOGINS kestrel") == "NUMLOGINS kestrel 1"; }, 20'000))
        << log();
    // Online, then on battery with charge left: it watches and does nothing.
    QThread::msleep(2500);
    unit.update([](UnitSnapshot &s) { s.replies['Q'].raw = QStringLiteral("10"); });
    // That nothing happens cannot be polled for, hence a fixed wait; it has to leave upsmon time
    // to notice the new status.
    QThread::msleep(3000);
    EXPECT_FALSE(flagExists()) << log();
    EXPECT_FALSE(server->forcedShutdown());
    // On battery and low battery: FSD, then the shutdown command.
    unit.update([](UnitSnapshot &s) { s.replies['Q'].raw = QStringLiteral("50"); });
    EXPECT_TRUE(waitUntil(flagExists, 30'000)) << log();
    // Needs no wait of its own: FSD comes before the shutdown command, so the server must know of
    // it once that command has run.
    EXPECT_TRUE(server->forcedShutdown()) << log();
    EXPECT_EQ(watcher.ask("GET VAR kestrel ups.status"), "VAR kestrel ups.status \"FSD OB LB\"");
}

} // namespace
