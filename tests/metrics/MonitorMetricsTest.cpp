// The running program's side: the monitor starts the endpoint when server.ini in its working
// folder asks for it, and only then.

#include "common/Clock.h"
#include "monitor/Monitor.h"
#include "protocol/PollLoop.h"
#include "sim/SimulatedUps.h"
#include "support/GuiWait.h"
#include "support/MessageListView.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <mutex>

using namespace kestrel;

namespace {

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QByteArray scrape(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10'000))
        return {};
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray all;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10'000))
        all += socket.readAll();
    return all + socket.readAll();
}

struct MonitorRun
{
    explicit MonitorRun(const QByteArray &serverIni, const QByteArray &comports = {})
    {
        if (!serverIni.isEmpty()) {
            QFile file(dir.filePath(QStringLiteral("server.ini")));
            file.open(QIODevice::WriteOnly);
            file.write(serverIni);
        }
        if (!comports.isEmpty()) {
            QFile file(dir.filePath(QStringLiteral("comports.ini")));
            file.open(QIODevice::WriteOnly);
            file.write(comports);
        }
        monitor = std::make_unique<Monitor>(clock, dir.path(), QLocale(QLocale::Russian, QLocale::Russia),
                                            view, startTimer);
        monitor->startUp();
    }
    ~MonitorRun() { monitor->close(); }

    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 3, 2), QTime(12, 0))};
    MessageListView view;
    QTimer startTimer;
    std::unique_ptr<Monitor> monitor;
};

} // namespace

TEST(MonitorMetrics, ServedWhileServerIniAsksForIt)
{
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    MonitorRun run("[metrics]\nlisten = 127.0.0.1:" + QByteArray::number(port) + "\n");
    const QString started = QStringLiteral("Метрики Prometheus: http://127.0.0.1:%1/metrics").arg(port);
    // The server's message reaches the monitor's thread as a queued call.
    const auto said = [&] {
        const QStringList messages = run.view.all();
        return std::any_of(messages.begin(), messages.end(),
                           [&](const QString &m) { return m.endsWith(started); });
    };
    EXPECT_TRUE(waitFor(said, std::chrono::seconds(5)))
        << run.view.all().join(QLatin1Char('\n')).toStdString();
    const QByteArray page = scrape(port);
    EXPECT_TRUE(page.startsWith("HTTP/1.1 200 OK\r\n")) << page.left(80).constData();
    EXPECT_TRUE(page.contains("\nkestrel_link_up 0\n"));

    // Closing the monitor closes the endpoint.
    run.monitor->close();
    QTcpSocket after;
    after.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(after.waitForConnected(2000) && after.waitForReadyRead(2000));
}

TEST(MonitorMetrics, OffWithoutTheKey)
{
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    // A server.ini with the key commented out, and no server.ini at all.
    for (const QByteArray &ini :
         {"[metrics]\n; listen = 127.0.0.1:" + QByteArray::number(port) + "\n", QByteArray()}) {
        MonitorRun run(ini);
        for (const QString &m : run.view.all())
            EXPECT_FALSE(m.contains(QStringLiteral("Метрики"))) << m.toStdString();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_FALSE(socket.waitForConnected(2000));
    }
}

// The monitor with the endpoint on and a unit found: while polling pauses, the status read (no
// alert) and an alert both reach the model the page serves. Mostly a test of the threads: the
// link thread's idle work, the hand-over to the monitor's thread and the server's thread.
TEST(MonitorMetrics, WithTheEndpointOnAPausedMonitorKeepsTheStatusCurrent)
{
    sim::SimOptions options;
    options.replyDelayMs = 3;
    sim::SimulatedUps ups(options);
    ASSERT_TRUE(ups.start());
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    MonitorRun run(
        "[metrics]\nlisten = 127.0.0.1:" + QByteArray::number(port) + "\n",
        QStringLiteral("COM1=%1\nCOM2=/dev/kestrel-test-missing\n").arg(ups.devicePath()).toUtf8());
    run.monitor->startSearch();
    const auto serves = [&](const QByteArray &sample) {
        return waitFor([&] { return scrape(port).contains('\n' + sample + '\n'); }, std::chrono::seconds(60));
    };
    ASSERT_TRUE(serves("kestrel_ups_status{flag=\"on_line\"} 1"));

    run.monitor->poller().PausePolling();
    ups.setReply('Q', "10"); // no alert: the status read finds it
    EXPECT_TRUE(serves("kestrel_ups_status{flag=\"on_battery\"} 1"));
    ups.setReply('Q', "08");
    ups.sendUnsolicited("$"); // read as it comes
    EXPECT_TRUE(serves("kestrel_ups_status{flag=\"on_line\"} 1"));
    EXPECT_TRUE(scrape(port).contains("\nkestrel_alerts_total{kind=\"mains_back\"} 1\n"));
}
