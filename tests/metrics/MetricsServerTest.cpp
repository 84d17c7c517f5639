/*
 * Checks the metrics server over real TCP connections on the loopback address. The fixture holds
 * the model of the unit and the messages the server reports; startServer() starts a server on that
 * model, and scrape() and exchange() act as its clients. The clients block in socket waits without
 * running an event loop, so the server must do its work independently of the test's thread. The
 * tests cover the page following the model, refused requests, the caps on size and connections,
 * the deadline, and an address already in use.
 */
#include "server/MetricsServer.h"

#include "MetricsSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace kestrel;
using kestrel::test::samples;

namespace {

constexpr int kWaitMs = 10'000; // generous: two cores shared with compilers

struct Response
{
    QByteArray head;
    QByteArray body;
    bool closed = false; // the server closed the connection

    // The code follows the 9 characters of "HTTP/1.1 ", so positions 9 to 11 hold it. An empty
    // head, as after a failed connection, gives 0, which matches no expected status.
    int status() const { return head.mid(9, 3).toInt(); }
};

Response split(const QByteArray &all, bool closed)
{
    Response r;
    // The blank line's 4 bytes go to neither part, and the last header loses its line end. Without
    // a blank line everything counts as head and the body is empty.
    const qsizetype end = all.indexOf("\r\n\r\n");
    r.head = end < 0 ? all : all.left(end);
    r.body = end < 0 ? QByteArray() : all.mid(end + 4);
    r.closed = closed;
    return r;
}

// Sends `request` and reads until the server closes the connection.
Response exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(kWaitMs))
        return {};
    socket.write(request);
    socket.waitForBytesWritten(kWaitMs);
    QByteArray all;
    QElapsedTimer timer;
    timer.start();
    // Waits in steps of 200 ms so that the state and the total time are looked at again even when
    // nothing arrives. A server that never closes ends the loop after kWaitMs, with closed left
    // false.
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < kWaitMs) {
        socket.waitForReadyRead(200);
        all += socket.readAll();
    }
    // Picks up bytes that came in together with the close, after the last read in the loop.
    all += socket.readAll();
    return split(all, socket.state() != QAbstractSocket::ConnectedState);
}

Response scrape(quint16 port)
{
    return exchange(port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n");
}

class MetricsServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unit.update([](UnitSnapshot &u) {
            test::fillFromSimulatedUnit(u);
            u.alerts = {{'!', 2}, {'$', 1}};
        });
    }

    // Port 0 lets the system choose a free port, so tests can run side by side, and port() then
    // tells the real one. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value. The callback writes to this fixture, so the server must be gone before the
    // fixture is; the tests keep it in a local variable.
    std::unique_ptr<MetricsServer> startServer(MetricsServer::Limits limits = {})
    {
        auto server = std::make_unique<MetricsServer>(
            unit, ListenAddress{QStringLiteral("127.0.0.1"), 0}, [this](const QString &m) { messages << m; },
            limits, QStringLiteral("2.0"));
        EXPECT_TRUE(server->start());
        EXPECT_NE(server->port(), 0);
        return server;
    }

    UnitState unit;
    QStringList messages;
};

} // namespace

TEST_F(MetricsServerTest, ScrapeShowsTheModelAsItChanges)
{
    const auto server = startServer();
    // The message with the address has to be there by the time start() returns.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.front(),
              QStringLiteral("Метрики Prometheus: http://127.0.0.1:%1/metrics").arg(server->port()));

    Response r = scrape(server->port());
    ASSERT_EQ(r.status(), 200) << r.head.constData();
    EXPECT_TRUE(r.closed);
    // No line end is expected after the value, because split() removes it when this is the last
    // header.
    EXPECT_TRUE(r.head.contains("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8"));
    auto s = samples(r.body);
    // Nothing changes the model between the scrape and this snapshot, so both show the same
    // values.
    const UnitSnapshotPtr now = unit.snapshot();
    EXPECT_EQ(s.at("kestrel_link_up"), 1);
    EXPECT_DOUBLE_EQ(s.at("kestrel_ups_input_voltage_volts"), *now->inputVoltage());
    EXPECT_DOUBLE_EQ(s.at("kestrel_ups_battery_charge_ratio"), *now->chargePercent() / 100);
    EXPECT_DOUBLE_EQ(s.at("kestrel_ups_battery_runtime_seconds"), *now->runtimeMinutes() * 60);
    EXPECT_EQ(s.at("kestrel_alerts_total{kind=\"mains_lost\"}"), 2);

    // The model moves on: mains lost, on battery, more exchanges.
    unit.countExchange(true);
    unit.countExchange(false);
    unit.update([](UnitSnapshot &u) {
        // A measured 0 V is a reading and must be shown as 0, unlike an unknown voltage, which is
        // left out.
        u.replies['L'].raw = QStringLiteral("000.0");
        u.replies['Q'].raw = QStringLiteral("50");
        u.alerts['!'] += 1;
    });
    r = scrape(server->port());
    ASSERT_EQ(r.status(), 200);
    s = samples(r.body);
    EXPECT_EQ(s.at("kestrel_ups_input_voltage_volts"), 0.0);
    EXPECT_EQ(s.at("kestrel_ups_status{flag=\"on_battery\"}"), 1);
    EXPECT_EQ(s.at("kestrel_ups_status{flag=\"on_line\"}"), 0);
    EXPECT_EQ(s.at("kestrel_alerts_total{kind=\"mains_lost\"}"), 3);
    EXPECT_EQ(s.at("kestrel_exchanges_total"), 2);
    EXPECT_EQ(s.at("kestrel_exchange_failures_total"), 1);

    // The link lost: the readings go, the counters stay.
    unit.update([](UnitSnapshot &u) { u.link = LinkPhase::Lost; });
    r = scrape(server->port());
    ASSERT_EQ(r.status(), 200);
    s = samples(r.body);
    EXPECT_EQ(s.at("kestrel_link_up"), 0);
    EXPECT_EQ(s.count("kestrel_ups_input_voltage_volts"), 0u);
    EXPECT_EQ(s.at("kestrel_exchanges_total"), 2);
}

TEST_F(MetricsServerTest, PagePassesPromtool)
{
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        GTEST_SKIP()
            << "promtool is not installed (Debian package prometheus); the page is not checked by it";
    const auto server = startServer();
    // The page is checked in both forms, since without the link whole families are missing from
    // it.
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "link lost" : "link up");
        unit.update([lost](UnitSnapshot &u) { u.link = lost ? LinkPhase::Lost : LinkPhase::Connected; });
        const Response r = scrape(server->port());
        ASSERT_EQ(r.status(), 200);
        QProcess check;
        check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
        ASSERT_TRUE(check.waitForStarted(kWaitMs));
        check.write(r.body);
        // promtool reads its input to the end, so it would not finish while the channel stays
        // open.
        check.closeWriteChannel();
        ASSERT_TRUE(check.waitForFinished(30'000));
        EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(check.exitCode(), 0)
            << check.readAllStandardOutput().constData() << check.readAllStandardError().constData();
    }
}

TEST_F(MetricsServerTest, AnythingButGetMetricsIsRefused)
{
    const auto server = startServer();
    const struct
    {
        const char *name;
        QByteArray request;
        int status;
    } cases[] = {
        {"other path", "GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"POST", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 405},
        {"DELETE", "DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"garbage", "\x16\x03\x01 hello there\r\n\r\n", 400},
        {"header without colon", "GET /metrics HTTP/1.1\r\nHost: x\r\nnonsense\r\n\r\n", 400},
        {"NUL in the request line", QByteArray("GET /\0", 6), 400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Response r = exchange(server->port(), c.request);
        EXPECT_EQ(r.status(), c.status) << r.head.constData();
        EXPECT_TRUE(r.closed);
        // A refusal must not carry any part of the metrics.
        EXPECT_FALSE(r.body.contains("kestrel_"));
    }
    EXPECT_EQ(scrape(server->port()).status(), 200);
}

TEST_F(MetricsServerTest, RequestsAreCappedAtEightKilobytes)
{
    const auto server = startServer();
    const QByteArray start = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Filler: ";
    // Just within the cap: served.
    Response r = exchange(server->port(), start + QByteArray(8192 - start.size() - 4, 'a') + "\r\n\r\n");
    EXPECT_EQ(r.status(), 200);
    // 8 KB without the end of the head: refused at once, without waiting for the rest.
    r = exchange(server->port(), start + QByteArray(8192 - start.size(), 'a'));
    EXPECT_EQ(r.status(), 431) << r.head.constData();
    EXPECT_TRUE(r.closed);
    // A megabyte sent at once: the answer arrives and the connection ends.
    r = exchange(server->port(), start + QByteArray(1 << 20, 'a'));
    EXPECT_EQ(r.status(), 431) << r.head.constData();
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(scrape(server->port()).status(), 200);
}

TEST_F(MetricsServerTest, SeventeenthConnectionIsTurnedAway)
{
    const auto server = startServer();
    // Sixteen clients connect and send half a request each, then hold their connections.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    // Each client sends a complete request line but no blank line, so its request stays unfinished
    // and keeps its place. The sockets are held by pointer because a QTcpSocket can be neither
    // copied nor moved.
    for (int i = 0; i < 16; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, server->port());
        ASSERT_TRUE(socket->waitForConnected(kWaitMs));
        socket->write("GET /metrics HTTP/1.1\r\n");
        socket->waitForBytesWritten(kWaitMs);
        held.push_back(std::move(socket));
    }
    // The default limit is 16 connections. The next client gets a proper 503 and a close instead
    // of being left to wait.
    const Response turnedAway = scrape(server->port());
    EXPECT_EQ(turnedAway.status(), 503) << turnedAway.head.constData();
    EXPECT_TRUE(turnedAway.closed);

    // One of the sixteen finishes its request: it is served as if nothing had happened.
    held.front()->write("Host: x\r\n\r\n");
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    while (held.front()->state() == QAbstractSocket::ConnectedState && timer.elapsed() < kWaitMs) {
        held.front()->waitForReadyRead(200);
        answer += held.front()->readAll();
    }
    answer += held.front()->readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.left(100).constData();

    // Its place is free again: a new client is served (the server notices the close soon).
    int status = 0;
    timer.restart();
    // Tried repeatedly, because a scrape made before the server has noticed the close may still be
    // answered with 503.
    while (status != 200 && timer.elapsed() < kWaitMs)
        status = scrape(server->port()).status();
    EXPECT_EQ(status, 200);
}

TEST_F(MetricsServerTest, SlowAndSilentClientsStallNothing)
{
    const auto server = startServer(); // 10 s deadline: longer than anything below takes

    // One client says nothing; another sends half its request and stops.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, server->port());
    ASSERT_TRUE(silent.waitForConnected(kWaitMs));
    QTcpSocket dripping;
    dripping.connectToHost(QHostAddress::LocalHost, server->port());
    ASSERT_TRUE(dripping.waitForConnected(kWaitMs));
    dripping.write("GET /met");
    dripping.waitForBytesWritten(kWaitMs);

    // Meanwhile scrapes are answered, while both of them still hold their connections.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(scrape(server->port()).status(), 200);
    EXPECT_EQ(silent.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(dripping.state(), QAbstractSocket::ConnectedState);
}

TEST_F(MetricsServerTest, ClientsThatDoNotFinishAreDroppedAtTheDeadline)
{
    MetricsServer::Limits limits;
    // One second keeps the test short and lies well below the 10 s the client waits, so a busy
    // machine does not make it fail.
    limits.timeout = std::chrono::milliseconds(1000);
    const auto server = startServer(limits);
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, server->port());
    ASSERT_TRUE(silent.waitForConnected(kWaitMs));
    QTcpSocket dripping;
    dripping.connectToHost(QHostAddress::LocalHost, server->port());
    ASSERT_TRUE(dripping.waitForConnected(kWaitMs));
    dripping.write("GET /met");
    dripping.waitForBytesWritten(kWaitMs);
    // The state is looked at first because waitForDisconnected() returns false on a socket that is
    // already disconnected.
    EXPECT_TRUE(silent.state() != QAbstractSocket::ConnectedState || silent.waitForDisconnected(kWaitMs));
    EXPECT_TRUE(dripping.state() != QAbstractSocket::ConnectedState || dripping.waitForDisconnected(kWaitMs));
    // A client that runs into the deadline is dropped without any response, even when it has sent
    // part of a request.
    EXPECT_TRUE(dripping.readAll().isEmpty());
    EXPECT_EQ(scrape(server->port()).status(), 200);
}

TEST_F(MetricsServerTest, AnAddressInUseIsReportedOnce)
{
    const auto first = startServer();
    // Removes the first server's start message, so the count below covers the second server alone.
    messages.clear();
    // Uses the port the first server really got, which makes the conflict certain without a fixed
    // port number.
    MetricsServer second(unit, ListenAddress{QStringLiteral("127.0.0.1"), first->port()},
                         [this](const QString &m) { messages << m; });
    EXPECT_FALSE(second.start());
    EXPECT_EQ(second.port(), 0);
    EXPECT_FALSE(second.start()); // asked again: the same answer, no second message
    ASSERT_EQ(messages.size(), 1);
    // Only the beginning is compared, up to the address and port; the reason that follows is left
    // open.
    EXPECT_TRUE(messages.front().startsWith(
        QStringLiteral("Метрики Prometheus: не удалось открыть 127.0.0.1:%1: ").arg(first->port())))
        << messages.front().toStdString();
    // The first one still serves.
    EXPECT_EQ(scrape(first->port()).status(), 200);
}
