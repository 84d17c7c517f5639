// The monitoring's side of the power-down: it keeps the unit's port for the end of a shutdown,
// records a primary's FSD, and reads the unit's delays for the servers beside polling.
#include "common/Clock.h"
#include "monitor/Monitor.h"
#include "power/LastPort.h"
#include "power/ShutdownRecord.h"
#include "sim/SimulatedUps.h"
#include "support/GuiWait.h"
#include "support/MessageListView.h"
#include "unit/UnitState.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A monitor on a simulated unit, with `serverIni` as its server.ini (none when empty).
struct MonitorRun
{
    explicit MonitorRun(const QByteArray &serverIni)
    {
        sim::SimOptions o;
        o.replyDelayMs = 2;
        o.eepromAlertDelayMs = 100;
        ups = std::make_unique<sim::SimulatedUps>(o);
        started = ups->start();
        write(QStringLiteral("comports.ini"),
              "COM1=" + QFile::encodeName(ups->devicePath()) + "\nCOM2=/dev/kestrel-none\n");
        if (!serverIni.isEmpty()) {
            write(QStringLiteral("server.ini"), serverIni);
            ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("server.ini"))).constData(), 0600);
        }
        monitor = std::make_unique<Monitor>(clock, dir.path(), QLocale::c(), view, startTimer);
        monitor->startUp();
        monitor->startSearch();
    }
    ~MonitorRun() { monitor->close(); }

    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }

    // The bytes after the first pass (which ends with the NUL command).
    QByteArray afterFirstPass() const
    {
        const QByteArray all = ups->received();
        const qsizetype nul = all.indexOf('\0');
        return nul < 0 ? QByteArray() : all.mid(nul + 1);
    }

    QString rawReply(char command) const
    {
        const UnitReading *r = monitor->unit().snapshot()->reply(command);
        return r ? r->raw : QString();
    }

    QTemporaryDir dir;
    std::unique_ptr<sim::SimulatedUps> ups;
    bool started = false;
    SystemClock clock;
    MessageListView view;
    QTimer startTimer;
    std::unique_ptr<Monitor> monitor;
};

qsizetype countOf(const QByteArray &bytes, char c)
{
    return std::count(bytes.begin(), bytes.end(), c);
}

TEST(MonitorPowerDown, KeepsThePortWhereTheUnitAnswered)
{
    MonitorRun run({});
    ASSERT_TRUE(run.started);
    const auto kept = [&] { return power::readLastPort(run.dir.path()).has_value(); };
    ASSERT_TRUE(waitFor(kept, 20s));
    EXPECT_EQ(*power::readLastPort(run.dir.path()),
              (power::UnitPort{QStringLiteral("COM1"), run.ups->devicePath()}));
}

// With a server configured the delays are read once right after the first pass, and again after
// an EEPROM change; the model and the NUT variables have them.
TEST(MonitorPowerDown, ReadsTheDelaysAfterTheFirstPassAndAfterAnEepromChange)
{
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    MonitorRun run("[metrics]\nlisten = 127.0.0.1:" + QByteArray::number(port) + "\n");
    ASSERT_TRUE(run.started);
    run.ups->setReply('p', "180");
    ASSERT_TRUE(waitFor([&] { return run.rawReply('q') == QLatin1String("02"); }, 30s));
    EXPECT_EQ(run.rawReply('p'), QStringLiteral("180"));
    EXPECT_EQ(run.rawReply('r'), QStringLiteral("000"));
    EXPECT_EQ(run.rawReply('e'), QStringLiteral("00"));
    EXPECT_TRUE(run.afterFirstPass().startsWith("preq")) << "right after the first pass, before polling";
    // With them, the last transfer's reason and the last self-test's result, for the NUT server.
    ASSERT_TRUE(waitFor([&] { return run.rawReply('X') == QLatin1String("NO"); }, 5s));
    EXPECT_EQ(run.rawReply('G'), QStringLiteral("O"));

    // Polling goes on without them.
    const qsizetype seen = run.ups->received().size();
    ASSERT_TRUE(waitFor([&] { return run.ups->received().size() > seen + 10; }, 20s));
    EXPECT_EQ(countOf(run.afterFirstPass(), 'p'), 1);

    // The unit says its EEPROM changed ("|"): one more round.
    run.ups->setReply('p', "300");
    run.ups->sendUnsolicited("|");
    ASSERT_TRUE(waitFor([&] { return run.rawReply('p') == QLatin1String("300"); }, 20s));
    ASSERT_TRUE(waitFor([&] { return countOf(run.afterFirstPass(), 'q') == 2; }, 5s)) << "the round's last";
    EXPECT_EQ(countOf(run.afterFirstPass(), 'p'), 2);
}

// Without server.ini nobody needs them: the line carries exactly what it carried before.
TEST(MonitorPowerDown, NoServerNoExtraBytes)
{
    MonitorRun run({});
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(waitFor([&] { return run.afterFirstPass().size() > 8; }, 30s));
    run.ups->sendUnsolicited("|");
    const qsizetype seen = run.ups->received().size();
    ASSERT_TRUE(waitFor([&] { return run.ups->received().size() > seen + 10; }, 20s));
    const QByteArray after = run.afterFirstPass();
    for (const char c : {'p', 'r', 'e', 'q'})
        EXPECT_EQ(countOf(after, c), 0) << c;
}

// A primary's FSD: upsmon is about to run its shutdown command; the moment is kept.
TEST(MonitorPowerDown, RecordsAPrimarysForcedShutdown)
{
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    MonitorRun run("[nut]\nlisten = 127.0.0.1:" + QByteArray::number(port) +
                   "\n[user mon]\npassword = pw\nprimary = true\n");
    ASSERT_TRUE(run.started);
    QTcpSocket client;
    ASSERT_TRUE(waitFor(
        [&] {
            if (client.state() != QAbstractSocket::ConnectedState) {
                client.abort();
                client.connectToHost(QHostAddress::LocalHost, port);
                client.waitForConnected(200);
            }
            return client.state() == QAbstractSocket::ConnectedState;
        },
        10s));
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    client.write("USERNAME mon\nPASSWORD pw\nFSD kestrel\n");
    QByteArray replies;
    ASSERT_TRUE(waitFor(
        [&] {
            client.waitForReadyRead(20);
            replies += client.readAll();
            return replies.contains("FSD-SET");
        },
        10s))
        << replies.constData();
    const QString path = run.dir.filePath(power::shutdownRecordFileName());
    std::optional<power::ShutdownRecord> record;
    ASSERT_TRUE(waitFor(
        [&] {
            QFile f(path);
            record = f.open(QIODevice::ReadOnly) ? power::parseShutdownRecord(f.readAll()) : std::nullopt;
            return record.has_value();
        },
        5s));
    EXPECT_GE(record->forcedAt, before);
    EXPECT_LE(record->forcedAt, QDateTime::currentDateTimeUtc().addSecs(1));
    EXPECT_FALSE(record->reported);
}

} // namespace
