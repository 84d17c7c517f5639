// The program as a user starts it: server.ini in the working folder turns the server on, and
// NUT clients read the simulated unit's values from it.
#include "NutFixture.h"
#include "common/Cp1251.h"
#include "sim/SimulatedUps.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrel;
using kestrel::test::LineClient;
using kestrel::test::waitUntil;

namespace {

// A port free a moment ago (the program must be given a number).
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// With the window, and without one.
class NutWholeProgram : public ::testing::TestWithParam<const char *>
{
};

TEST_P(NutWholeProgram, ServerIniTurnsTheServerOnAndClientsReadTheUnit)
{
    if (!kForksAllowed)
        GTEST_SKIP() << "starts other programs: not under ThreadSanitizer (the plain and AddressSanitizer "
                        "runs cover it)";
    const QString binary = QStringLiteral(KESTREL_PROGRAM);
    if (!QFile::exists(binary))
        GTEST_SKIP() << "the program is not built next to the tests";
    sim::SimOptions o;
    o.replyDelayMs = 3;
    sim::SimulatedUps ups(o);
    ASSERT_TRUE(ups.start());
    ups.setReply('L', "231.2");
    QTemporaryDir dir;
    QFile ports(dir.filePath(QStringLiteral("comports.ini")));
    ASSERT_TRUE(ports.open(QIODevice::WriteOnly));
    ports.write(QStringLiteral("COM1=%1\n").arg(ups.devicePath()).toUtf8());
    ports.close();
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    QFile ini(dir.filePath(QStringLiteral("server.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[nut]\nlisten = 127.0.0.1:%1\nups = bench\n[user monuser]\npassword = s3cret\n"
                             "primary = true\n")
                  .arg(port)
                  .toUtf8());
    ini.close();
    ASSERT_EQ(::chmod(QFile::encodeName(ini.fileName()).constData(), 0600), 0);

    QProcess kestrel;
    kestrel.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    kestrel.setProcessEnvironment(env);
    QStringList arguments;
    if (*GetParam() != '\0')
        arguments << QString::fromLatin1(GetParam());
    kestrel.start(binary, arguments);
    ASSERT_TRUE(kestrel.waitForStarted(5000));
    struct Stop
    {
        QProcess &p;
        ~Stop()
        {
            p.terminate();
            if (!p.waitForFinished(15'000))
                p.kill();
            p.waitForFinished(5000);
        }
    } stop{kestrel};

    std::unique_ptr<LineClient> client;
    ASSERT_TRUE(waitUntil(
        [&] {
            client = std::make_unique<LineClient>(port);
            return client->connected();
        },
        20'000));
    // Searching first, then the unit's values once the poll has read them.
    QByteArray voltage;
    EXPECT_TRUE(waitUntil(
        [&] {
            voltage = client->ask("GET VAR bench input.voltage");
            return voltage.startsWith("VAR ");
        },
        40'000))
        << voltage.toStdString();
    EXPECT_EQ(voltage, "VAR bench input.voltage \"231.2\"");
    EXPECT_TRUE(waitUntil(
        [&] { return client->ask("GET VAR bench ups.status") == "VAR bench ups.status \"OL\""; }, 20'000));
    EXPECT_TRUE(client->ask("GET UPSDESC bench").endsWith(" on COM1\""));

    const QString upsc = QStandardPaths::findExecutable(QStringLiteral("upsc"));
    if (!upsc.isEmpty()) {
        QProcess reader;
        reader.start(upsc,
                     {QStringLiteral("bench@127.0.0.1:%1").arg(port), QStringLiteral("output.voltage")});
        ASSERT_TRUE(reader.waitForFinished(20'000));
        EXPECT_EQ(reader.readAllStandardOutput().trimmed(), "229.4");
    }

    // FSD from the primary user: kept and written to the message log once.
    LineClient primary(port);
    EXPECT_EQ(primary.ask("USERNAME monuser"), "OK");
    EXPECT_EQ(primary.ask("PASSWORD s3cret"), "OK");
    EXPECT_EQ(primary.ask("FSD bench"), "OK FSD-SET");
    EXPECT_EQ(client->ask("GET VAR bench ups.status"), "VAR bench ups.status \"FSD OL\"");
    const auto log = [&] {
        QFile f(dir.filePath(QStringLiteral("report.txt")));
        return f.open(QIODevice::ReadOnly) ? fromCp1251(f.readAll()) : QString();
    };
    EXPECT_TRUE(waitUntil([&] { return log().contains(QLatin1String("FSD")); }, 10'000))
        << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("127.0.0.1:%1").arg(port))) << log().toStdString();
    EXPECT_FALSE(log().contains(QLatin1String("s3cret")));
}

INSTANTIATE_TEST_SUITE_P(Modes, NutWholeProgram, ::testing::Values("", "--headless"),
                         [](const auto &info) { return *info.param == '\0' ? "Window" : "Headless"; });

} // namespace
