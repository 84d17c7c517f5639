#include "NutFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace kestrel;
using kestrel::test::LineClient;
using kestrel::test::waitUntil;

namespace {

class NutServerTest : public ::testing::Test
{
protected:
    void startServer(NutServer::Limits limits = {}, ServerSettings settings = test::loopbackSettings())
    {
        unit.update(test::fillConnectedUnit);
        server = std::make_unique<NutServer>(
            unit, std::move(settings),
            [this](const QString &text) {
                const std::lock_guard lock(mutex);
                messages << text;
            },
            [this] { ++fsdCalls; }, limits);
        ASSERT_TRUE(server->start());
        ASSERT_NE(server->port(), 0);
    }

    QStringList messagesNow()
    {
        const std::lock_guard lock(mutex);
        return messages;
    }

    UnitState unit;
    std::unique_ptr<NutServer> server;
    std::mutex mutex; // guards messages
    QStringList messages;
    std::atomic<int> fsdCalls{0};
};

TEST_F(NutServerTest, AnswersFromTheLatestSnapshotOverTcp)
{
    startServer();
    LineClient client(server->port());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ask("GET VAR kestrel input.voltage"), "VAR kestrel input.voltage \"231.8\"");
    unit.update([](UnitSnapshot &s) {
        s.replies['L'].raw = QStringLiteral("198.4");
        s.replies['Q'].raw = QStringLiteral("50");
    });
    EXPECT_EQ(client.ask("GET VAR kestrel input.voltage"), "VAR kestrel input.voltage \"198.4\"");
    EXPECT_EQ(client.ask("GET VAR kestrel ups.status"), "VAR kestrel ups.status \"OB LB\"");
    // Several lines in one packet, CR LF or LF, are answered in order.
    client.send("NETVER\r\nGET VAR kestrel ups.load\nGET VAR kestrel nothing\n");
    EXPECT_EQ(client.readLine(), "1.3");
    EXPECT_EQ(client.readLine(), "VAR kestrel ups.load \"9.1\"");
    EXPECT_EQ(client.readLine(), "ERR VAR-NOT-SUPPORTED");
    // NUL bytes and bytes that are not UTF-8 are words like any other.
    client.send(QByteArray("GET VAR kestrel\0\xff ups.id\n", 25));
    EXPECT_EQ(client.readLine(), "ERR UNKNOWN-UPS");
    unit.update([](UnitSnapshot &s) { s.link = LinkPhase::Lost; });
    EXPECT_EQ(client.ask("GET VAR kestrel input.voltage"), "ERR DATA-STALE");
    // A line arriving in pieces is answered once whole.
    client.send("GET VAR kes");
    EXPECT_EQ(client.readLine(300), "");
    unit.update([](UnitSnapshot &s) { s.link = LinkPhase::Connected; });
    client.send("trel ups.id\n");
    EXPECT_EQ(client.readLine(), "VAR kestrel ups.id \"UPS_IDEN\"");
    EXPECT_EQ(client.ask("LOGOUT"), "OK Goodbye");
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(NutServerTest, RefusedLoginIsAnsweredLateWithoutHoldingOtherClients)
{
    NutServer::Limits limits;
    limits.deniedDelayMs = 2000;
    startServer(limits);
    LineClient guesser(server->port());
    LineClient reader(server->port());
    ASSERT_TRUE(guesser.connected() && reader.connected());
    EXPECT_EQ(guesser.ask("USERNAME monuser"), "OK");
    EXPECT_EQ(guesser.ask("PASSWORD guess"), "OK");
    QElapsedTimer clock;
    clock.start();
    guesser.send("LOGIN kestrel\nGET VAR kestrel ups.id\n");
    // The other client is served while the refusal is held back.
    EXPECT_EQ(reader.ask("GET VAR kestrel ups.load"), "VAR kestrel ups.load \"9.1\"");
    EXPECT_EQ(guesser.socket().bytesAvailable(), 0);
    EXPECT_EQ(guesser.readLine(), "ERR ACCESS-DENIED");
    EXPECT_GE(clock.elapsed(), 2000) << "the whole delay, never a little early";
    // The line sent behind the refused one is answered after it.
    EXPECT_EQ(guesser.readLine(), "VAR kestrel ups.id \"UPS_IDEN\"");
    for (const QString &m : messagesNow())
        EXPECT_FALSE(m.contains(QLatin1String("guess"))) << m.toStdString();
}

TEST_F(NutServerTest, FsdFromThePrimaryUserIsKeptReportedOnceAndShown)
{
    startServer();
    LineClient reader(server->port());
    EXPECT_EQ(reader.ask("USERNAME reader"), "OK");
    EXPECT_EQ(reader.ask("PASSWORD look"), "OK");
    EXPECT_EQ(reader.ask("FSD kestrel"), "ERR ACCESS-DENIED");
    EXPECT_FALSE(server->forcedShutdown());

    LineClient primary(server->port());
    EXPECT_EQ(primary.ask("USERNAME monuser"), "OK");
    EXPECT_EQ(primary.ask("PASSWORD secret"), "OK");
    EXPECT_EQ(primary.ask("LOGIN kestrel"), "OK");
    EXPECT_EQ(primary.ask("PRIMARY kestrel"), "OK PRIMARY-GRANTED");
    EXPECT_EQ(reader.ask("GET NUMLOGINS kestrel"), "NUMLOGINS kestrel 1");
    EXPECT_EQ(primary.ask("FSD kestrel"), "OK FSD-SET");
    EXPECT_EQ(primary.ask("FSD kestrel"), "OK FSD-SET");
    EXPECT_TRUE(server->forcedShutdown());
    EXPECT_EQ(fsdCalls.load(), 1);
    // Seen at once by every client, before the owner has put it in the model.
    EXPECT_EQ(reader.ask("GET VAR kestrel ups.status"), "VAR kestrel ups.status \"FSD OL\"");
    const QStringList all = messagesNow();
    EXPECT_EQ(all.filter(QStringLiteral("FSD")).size(), 1) << all.join('\n').toStdString();
    for (const QString &m : all)
        EXPECT_FALSE(m.contains(QLatin1String("secret")) || m.contains(QLatin1String("look")))
            << m.toStdString();
}

TEST_F(NutServerTest, OverLongLinesGetAnErrorAndTheConnectionCloses)
{
    startServer();
    const QByteArray longest(512 - 5, 'x');
    LineClient fits(server->port());
    EXPECT_EQ(fits.ask("HELP " + longest), "ERR UNKNOWN-COMMAND"); // 512 bytes: still a line
    EXPECT_EQ(fits.ask("NETVER"), "1.3");

    for (const QByteArray &tooLong : {QByteArray(513, 'a') + '\n', QByteArray(4000, 'b')}) {
        LineClient client(server->port());
        client.send(tooLong); // the second never ends its line
        EXPECT_EQ(client.readLine(), "ERR TOO-LONG");
        EXPECT_TRUE(client.closedByServer());
    }
    EXPECT_EQ(fits.ask("NETVER"), "1.3");
}

TEST_F(NutServerTest, AtTheLimitOnlyAClientThatHasNotLoggedInMakesRoom)
{
    ServerSettings settings = test::loopbackSettings();
    settings.nutMaxClients = 32;
    startServer({}, settings);
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<LineClient>(server->port()));
        ASSERT_TRUE(clients.back()->connected());
        ASSERT_EQ(clients.back()->ask("NETVER"), "1.3") << i;
    }
    // The first client has been idle longest: it leaves for the newcomer.
    LineClient extra(server->port());
    EXPECT_EQ(extra.ask("NETVER"), "1.3");
    EXPECT_TRUE(clients.front()->closedByServer());
    EXPECT_EQ(server->clientCount(), 32);
    // Every other admitted client is still served.
    EXPECT_EQ(clients.back()->ask("GET VAR kestrel ups.id"), "VAR kestrel ups.id \"UPS_IDEN\"");
    // Logged in, all of them: a newcomer is refused politely, nobody is dropped.
    clients.erase(clients.begin());
    for (LineClient *c : [&] {
             std::vector<LineClient *> here{&extra};
             for (auto &c : clients)
                 here.push_back(c.get());
             return here;
         }()) {
        ASSERT_EQ(c->ask("USERNAME reader"), "OK");
        ASSERT_EQ(c->ask("PASSWORD look"), "OK");
        ASSERT_EQ(c->ask("LOGIN kestrel"), "OK");
    }
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 32; }));
    LineClient refused(server->port());
    EXPECT_EQ(refused.readLine(), "ERR ACCESS-DENIED");
    EXPECT_TRUE(refused.closedByServer());
    EXPECT_EQ(server->clientCount(), 32);
    EXPECT_EQ(extra.ask("GET NUMLOGINS kestrel"), "NUMLOGINS kestrel 32");
}

TEST_F(NutServerTest, SilentAndNonReadingClientsAreDropped)
{
    NutServer::Limits limits;
    limits.idleMs = 800;
    limits.lineMs = 800;
    limits.maxPendingOutput = 4096;
    startServer(limits);
    LineClient silent(server->port());
    LineClient talker(server->port());
    ASSERT_TRUE(silent.connected() && talker.connected());

    // A client that sends without ever reading: its replies pile up to the bound, then it is
    // read no further, and it is dropped; the others go on being served meanwhile.
    LineClient flooder(server->port());
    flooder.socket().setReadBufferSize(1);
    QByteArray flood;
    for (int i = 0; i < 20000; ++i)
        flood += "LIST VAR kestrel\n";
    flooder.socket().write(flood);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(talker.ask("GET VAR kestrel ups.id"), "VAR kestrel ups.id \"UPS_IDEN\"");
        QThread::msleep(250);
    }
    EXPECT_TRUE(silent.closedByServer(5000));
    EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 1; }, 10'000)) << server->clientCount();
    EXPECT_EQ(talker.ask("NETVER"), "1.3");
}

// A few ports, different in each test program, that the kernel never gives a socket by itself
// (below or above its range for port 0 and outgoing connections); empty when that range is
// unknown or leaves no room.
std::vector<quint16> portsNeverHandedOut()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> range = file.readAll().simplified().split(' ');
    if (range.size() != 2)
        return {};
    const int low = range[0].toInt();
    const int high = range[1].toInt();
    const auto [from, to] = low > 12'000 ? std::pair{10'000, low} : std::pair{high + 1, 65'536};
    if (to - from < 1'000)
        return {};
    std::vector<quint16> ports;
    for (int i = 0; i < 20; ++i)
        ports.push_back(static_cast<quint16>(from + (::getpid() * 7 + i * 37) % (to - from)));
    return ports;
}

TEST_F(NutServerTest, StaysOffWithoutAListenAddressAndRetriesATakenPort)
{
    ServerSettings off = test::loopbackSettings();
    off.nutListen.reset();
    NutServer idle(unit, off, nullptr, nullptr);
    EXPECT_FALSE(idle.start());
    EXPECT_EQ(idle.port(), 0);

    // The port is let go below and must then be taken by `second` alone. A port from the range
    // the kernel hands out for port 0 and for outgoing connections can be given meanwhile to any
    // other socket on the machine (the other tests under ctest -j open thousands), and `second`
    // would then never get it. So the port is one the kernel never hands out by itself.
    ServerSettings same = test::loopbackSettings();
    for (const quint16 candidate : portsNeverHandedOut()) {
        same.nutListen->port = candidate;
        server = std::make_unique<NutServer>(unit, same, nullptr, nullptr);
        if (server->start() && server->port() == candidate)
            break;
        server.reset(); // taken by something else: the next one
    }
    if (!server) // the kernel's range is unknown: any free port, as before
        startServer();
    const quint16 taken = server->port();
    same.nutListen->port = taken;
    std::mutex saidMutex;
    QStringList said;
    NutServer::Limits limits;
    limits.retryListenMs = 100;
    NutServer second(
        unit, same,
        [&](const QString &m) {
            const std::lock_guard lock(saidMutex);
            said << m;
        },
        nullptr, limits);
    EXPECT_TRUE(second.start()) << "it waits for the address";
    EXPECT_EQ(second.port(), 0);
    QThread::msleep(500); // several retries, still one message
    {
        const std::lock_guard lock(saidMutex);
        ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
        EXPECT_TRUE(said.front().contains(QString::number(taken)));
    }
    server.reset(); // the port is free again
    ASSERT_TRUE(waitUntil([&] { return second.port() == taken; }, 5'000));
    LineClient client(taken);
    EXPECT_EQ(client.ask("NETVER"), "1.3");
    const std::lock_guard lock(saidMutex);
    ASSERT_EQ(said.size(), 2) << said.join('\n').toStdString();
    EXPECT_TRUE(said.back().contains(QString::number(taken)));
}

// server.ini read again while clients are here: the logged-in client stays and is served,
// new users and a new name apply at once, the new address is taken.
TEST_F(NutServerTest, AReloadAppliesUsersNameLimitAndAddressWithoutDroppingClients)
{
    startServer();
    LineClient monitor(server->port());
    ASSERT_EQ(monitor.ask("USERNAME reader"), "OK");
    ASSERT_EQ(monitor.ask("PASSWORD look"), "OK");
    ASSERT_EQ(monitor.ask("LOGIN kestrel"), "OK");

    ServerSettings next = test::loopbackSettings();
    next.upsName = QStringLiteral("rack1");
    next.users = {ServerUser{QStringLiteral("newbie"), QStringLiteral("fresh"), false}};
    next.nutMaxClients = 2;
    next.nutListen->host = QStringLiteral("localhost"); // another address, any free port
    const quint16 before = server->port();
    server->reload(next);
    ASSERT_TRUE(waitUntil([&] { return server->port() != before && server->port() != 0; }));
    EXPECT_EQ(monitor.ask("GET VAR rack1 ups.id"), "VAR rack1 ups.id \"UPS_IDEN\"");
    EXPECT_EQ(monitor.ask("GET VAR kestrel ups.id"), "ERR UNKNOWN-UPS");
    EXPECT_EQ(monitor.ask("GET NUMLOGINS rack1"), "NUMLOGINS rack1 1");
    LineClient newcomer(server->port());
    EXPECT_EQ(newcomer.ask("USERNAME newbie"), "OK");
    EXPECT_EQ(newcomer.ask("PASSWORD fresh"), "OK");
    EXPECT_EQ(newcomer.ask("LOGIN rack1"), "OK");
    // Two clients, both logged in, limit 2: the third is refused.
    LineClient third(server->port());
    EXPECT_EQ(third.readLine(), "ERR ACCESS-DENIED");
    EXPECT_EQ(monitor.ask("NETVER"), "1.3");
}

TEST(NutServerSettings, AFileOthersMayReadKeepsTheServerOff)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("server.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[nut]\nlisten = 127.0.0.1:3493 ; on\nups = kestrel\n[user monuser]\npassword = "
               "hunter2\nprimary = true\n");
    file.close();
    const struct
    {
        mode_t mode;
        bool on;
    } cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0660, false}};
    for (const auto &c : cases) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        const ServerSettings s = readServerSettings(path);
        EXPECT_EQ(s.nutListen.has_value(), c.on) << std::oct << c.mode;
        EXPECT_EQ(s.problems.size(), c.on ? 0 : 1) << s.problems.join('\n').toStdString();
        for (const QString &p : s.problems)
            EXPECT_FALSE(p.contains(QLatin1String("hunter2")));
        if (!c.on) {
            UnitState unit;
            NutServer server(unit, s, nullptr, nullptr);
            EXPECT_FALSE(server.start());
        }
    }
}

} // namespace
