// The NUT server against careless and hostile clients over a real socket: idle and partial
// lines, a thousand clients, password guessers, and clients that shut their sending side.

#include "NutFixture.h"
#include "server/NutLoginGuard.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace kestrel;
using kestrel::test::LineClient;
using kestrel::test::waitUntil;

namespace {

// A plain blocking socket: thousands of them cost no event loop, and one may shut its sending side.
class RawClient
{
public:
    // From `from` (any 127.x.y.z address) to the server on 127.0.0.1.
    explicit RawClient(quint16 port, const char *from = "127.0.0.1")
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        m_connected = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
                      ::connect(m_fd, reinterpret_cast<sockaddr *>(&server), sizeof server) == 0;
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return m_connected; }
    void send(const QByteArray &bytes)
    {
        [[maybe_unused]] auto n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void shutWrite() { ::shutdown(m_fd, SHUT_WR); }

    // The next line (without LF); empty on a close or when nothing came within `ms`.
    QByteArray readLine(int ms = 5'000)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            if (const qsizetype end = m_in.indexOf('\n'); end >= 0) {
                QByteArray line = m_in.left(end);
                m_in.remove(0, end + 1);
                return line;
            }
            if (!fill(static_cast<int>(deadline.remainingTime())))
                return {};
        }
    }
    // True when the server closed the connection within `ms` (what came before is kept).
    bool closedByServer(int ms = 5'000)
    {
        QDeadlineTimer deadline(ms);
        while (!m_closed && !deadline.hasExpired())
            fill(static_cast<int>(deadline.remainingTime()));
        return m_closed;
    }

private:
    bool fill(int ms)
    {
        if (m_closed)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, std::max(ms, 0)) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_in.append(buffer, n);
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
    QByteArray m_in;
};

class NutLimits : public ::testing::Test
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
            nullptr, limits);
        ASSERT_TRUE(server->start());
    }
    QStringList messagesNow()
    {
        const std::lock_guard lock(mutex);
        return messages;
    }
    static void logIn(RawClient &c, const char *user = "reader", const char *password = "look")
    {
        c.send(QByteArray("USERNAME ") + user + "\nPASSWORD " + password + "\nLOGIN kestrel\n");
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(c.readLine(), "OK");
    }

    UnitState unit;
    std::unique_ptr<NutServer> server;
    std::mutex mutex;
    QStringList messages;
};

// Idle time runs on the server's own clock, moved on by the test: only whole lines count, a
// client that has not logged in gets 10 s for each line, a logged-in one 60 s. A client that gave
// a user's name and a password counts as logged in, whether the password is right or not:
// upscmd, upsrw and Home Assistant never send LOGIN, and Home Assistant keeps one connection,
// polled every 60 s.
TEST_F(NutLimits, OnlyWholeLinesKeepAClientAndStrangersGetTenSecondsEach)
{
    startServer();
    enum class Who { Stranger, LoggedIn, Authenticated, WrongPassword };
    struct Case
    {
        const char *name;
        Who who;
        QByteArray every; // sent after each step
        bool kept;
    };
    const Case cases[] = {
        {"silent stranger", Who::Stranger, {}, false},
        {"stranger sending a byte of a line", Who::Stranger, "N", false},
        {"stranger sending whole lines", Who::Stranger, "NETVER\n", true},
        {"silent logged-in client", Who::LoggedIn, {}, true},
        {"logged-in client sending a byte", Who::LoggedIn, "N", true},
        // PASSWORD alone is checked by nothing: right or wrong, a stranger's limit.
        {"silent client with a right password never checked", Who::Authenticated, {}, false},
        {"silent client with a wrong password", Who::WrongPassword, {}, false},
    };
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const Case &c : cases) {
        clients.push_back(std::make_unique<RawClient>(server->port()));
        RawClient &client = *clients.back();
        ASSERT_TRUE(client.connected());
        if (c.who == Who::LoggedIn)
            logIn(client);
        if (c.who == Who::Authenticated || c.who == Who::WrongPassword) {
            client.send(c.who == Who::Authenticated ? "USERNAME reader\nPASSWORD look\n"
                                                    : "USERNAME reader\nPASSWORD guess\n");
            ASSERT_EQ(client.readLine(), "OK");
            ASSERT_EQ(client.readLine(), "OK");
        }
    }
    // 9 s, then 9 s more: 18 s in all, never 10 s without a line for those that send them.
    for (int step = 0; step < 2; ++step) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            if (!cases[i].every.isEmpty()) {
                clients[i]->send(cases[i].every);
                if (cases[i].every.endsWith('\n')) {
                    ASSERT_EQ(clients[i]->readLine(), "1.3");
                }
            }
        }
        QThread::msleep(50); // the bytes are at the server before its clock moves
        server->advanceClock(9'000);
    }
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(clients[i]->closedByServer(cases[i].kept ? 100 : 5'000), !cases[i].kept) << cases[i].name;

    // A logged-in client without a line: still served at 59 s (counted from its last line),
    // dropped past 60 s.
    RawClient monitor(server->port());
    logIn(monitor);
    server->advanceClock(59'000);
    monitor.send("GET VAR kestrel ups.id\n");
    EXPECT_EQ(monitor.readLine(), "VAR kestrel ups.id \"UPS_IDEN\"");
    server->advanceClock(59'500);
    EXPECT_FALSE(monitor.closedByServer(100));
    server->advanceClock(1'000);
    EXPECT_TRUE(monitor.closedByServer());
}

// No oracle: after USERNAME and PASSWORD, a right and a wrong password look the same to the
// client, in every reply and in how long it is kept without a line, until a line that compares
// the password after waiting for the pace (LOGIN, INSTCMD, SET VAR, PRIMARY, FSD). Each row runs
// the two passwords side by side, from addresses of their own, on the server's clock.
TEST_F(NutLimits, APasswordShowsNothingUntilAPacedCheck)
{
    NutServer::Limits limits;
    limits.deniedDelayMs = 100;
    ServerSettings settings = test::loopbackSettings();
    settings.users.front().allInstcmds = true;
    startServer(limits, settings);
    const struct
    {
        const char *then; // sent after USERNAME and PASSWORD
        int requests;     // whole lines in it, each answered (a list as one reply)
        bool paced;       // compares the password: the two may differ from here on
        bool denied;      // paced, and the wrong password is told ACCESS-DENIED
    } rows[] = {
        {"", 0, false, false},
        {"GET VAR kes", 0, false, false}, // half a line
        {"NETVER\n", 1, false, false},
        {"GET VAR kestrel ups.status\nGET NUMLOGINS kestrel\nLIST CLIENT kestrel\n", 3, false, false},
        {"SET TRACKING ON\nGET TRACKING\nLIST CMD kestrel\n", 3, false, false},
        // Refused before the command looks at the password, but it waited for the pace: the
        // password is checked all the same, and a wrong one is a failed login.
        {"INSTCMD nosuchups test.battery.start\nSET VAR kestrel\n", 2, true, false},
        {"LOGIN kestrel\nGET NUMLOGINS kestrel\n", 2, true, true},
        {"INSTCMD kestrel test.battery.start\n", 1, true, true},
    };
    // What a client can learn: each reply, and whether it is still served 11 s and 61 s on.
    for (const auto &row : rows) {
        RawClient right(server->port(), "127.0.3.1");
        RawClient wrong(server->port(), "127.0.3.2");
        ASSERT_TRUE(right.connected() && wrong.connected());
        QList<QByteArray> seen[2];
        RawClient *clients[2] = {&right, &wrong};
        for (int k = 0; k < 2; ++k) {
            clients[k]->send(QByteArray("USERNAME monuser\nPASSWORD ") + (k == 0 ? "secret" : "guess") +
                             "\n" + row.then);
            for (int i = 0; i < row.requests + 2; ++i) {
                QByteArray reply = clients[k]->readLine();
                if (reply.startsWith("BEGIN ")) {
                    for (QByteArray line = reply; !line.isEmpty() && !line.startsWith("END ");) {
                        line = clients[k]->readLine();
                        reply += '|' + line;
                    }
                }
                seen[k] << reply;
            }
        }
        QThread::msleep(50); // the lines are at the server before its clock moves
        server->advanceClock(11'000);
        for (int k = 0; k < 2; ++k)
            seen[k] << (clients[k]->closedByServer(100) ? "closed at 11 s" : "served at 11 s");
        server->advanceClock(50'000);
        for (int k = 0; k < 2; ++k)
            seen[k] << (clients[k]->closedByServer(2'000) ? "closed at 61 s" : "served at 61 s");
        const auto shown = [](const QList<QByteArray> &lines) { return lines.join(" / ").toStdString(); };
        EXPECT_EQ(shown(seen[0].mid(0, 2)), "OK / OK") << row.then;
        EXPECT_EQ(shown(seen[1].mid(0, 2)), "OK / OK") << row.then;
        // Only a password a paced line found right earns a logged-in client's limit (upscmd
        // and upsrw send INSTCMD or SET VAR without LOGIN); a wrong one never does.
        EXPECT_EQ(shown(seen[0].mid(seen[0].size() - 2)),
                  row.paced ? "served at 11 s / closed at 61 s" : "closed at 11 s / closed at 61 s")
            << row.then << " (right)";
        EXPECT_EQ(shown(seen[1].mid(seen[1].size() - 2)), "closed at 11 s / closed at 61 s")
            << row.then << " (wrong)";
        const bool failureLogged =
            !messagesNow().filter(QStringLiteral("неудачный вход с адреса 127.0.3.2")).isEmpty();
        EXPECT_EQ(failureLogged, row.paced) << row.then;
        if (!row.paced) {
            EXPECT_EQ(shown(seen[0]), shown(seen[1])) << row.then;
        } else if (row.denied) {
            EXPECT_EQ(seen[1][2], "ERR ACCESS-DENIED") << row.then;
            EXPECT_NE(seen[0][2], "ERR ACCESS-DENIED") << row.then;
        }
        const std::lock_guard lock(mutex);
        messages.clear();
    }
}

// 1100 connections against the default 1024: the newest strangers push out the longest idle
// ones, logged-in clients stay and are served throughout.
TEST_F(NutLimits, AThousandClientsAndTheLoggedInNeverLeaveForANewcomer)
{
    // Both ends of every connection live in this process.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 2'500)
        GTEST_SKIP() << "the hard limit on open files (" << files.rlim_max
                     << ") is below the 2500 this test needs";
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    startServer();
    std::vector<std::unique_ptr<RawClient>> monitors;
    for (int i = 0; i < 10; ++i) {
        monitors.push_back(std::make_unique<RawClient>(server->port()));
        ASSERT_TRUE(monitors.back()->connected());
        logIn(*monitors.back());
    }
    std::vector<std::unique_ptr<RawClient>> strangers;
    for (int i = 0; i < 1100; ++i) {
        strangers.push_back(std::make_unique<RawClient>(server->port()));
        ASSERT_TRUE(strangers.back()->connected()) << i;
    }
    // Each newcomer is seen by the server before the next one's question.
    RawClient &last = *strangers.back();
    last.send("NETVER\n");
    EXPECT_EQ(last.readLine(), "1.3");
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1024; })) << server->clientCount();
    for (auto &m : monitors) {
        m->send("GET VAR kestrel ups.id\n");
        EXPECT_EQ(m->readLine(), "VAR kestrel ups.id \"UPS_IDEN\"");
    }
    // The first 86 strangers made room: the oldest are closed, the newest are served.
    EXPECT_TRUE(strangers.front()->closedByServer());
    EXPECT_TRUE(strangers[85]->closedByServer());
    strangers[86]->send("NETVER\n");
    EXPECT_EQ(strangers[86]->readLine(), "1.3");
}

// A request, then the end of the client's sending side: answered in order, then closed.
TEST_F(NutLimits, RequestsBeforeAHalfCloseAreAnsweredThenTheConnectionCloses)
{
    startServer();
    const struct
    {
        QByteArray sent;
        std::vector<QByteArray> replies;
    } cases[] = {
        {"GET VAR kestrel ups.status\n", {"VAR kestrel ups.status \"OL\""}},
        {"NETVER\nGET VAR KESTREL ups.id\r\nLIST UPS\n",
         {"1.3", "VAR KESTREL ups.id \"UPS_IDEN\"", "BEGIN LIST UPS"}},
        {"NETVER\nGET VAR kes", {"1.3"}}, // a last line without its end is no request
        {"VER\n", {"Kestrel " KESTREL_VERSION " (NUT network protocol 1.3)"}},
        {"USERNAME monuser\nPASSWORD wrong\nLOGIN kestrel\nNETVER\n",
         {"OK", "OK", "ERR ACCESS-DENIED", "1.3"}}, // a held refusal still comes
    };
    for (const auto &c : cases) {
        RawClient client(server->port());
        client.send(c.sent);
        client.shutWrite();
        for (const QByteArray &reply : c.replies)
            EXPECT_EQ(client.readLine(), reply) << c.sent.constData();
        if (c.replies.back() == "BEGIN LIST UPS") {
            EXPECT_TRUE(client.readLine().startsWith("UPS kestrel"));
            EXPECT_EQ(client.readLine(), "END LIST UPS");
        }
        EXPECT_TRUE(client.closedByServer()) << c.sent.constData();
    }
    EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
}

// The refusal comes a whole second late (the default), and nothing this client sent after it
// is answered before it: its turn comes after the refusal.
TEST_F(NutLimits, ARefusalIsASecondLateAndTheLinesBehindItWait)
{
    startServer();
    RawClient guesser(server->port());
    RawClient reader(server->port());
    guesser.send("USERNAME monuser\nPASSWORD guess\n");
    ASSERT_EQ(guesser.readLine(), "OK");
    ASSERT_EQ(guesser.readLine(), "OK");
    QElapsedTimer clock;
    clock.start();
    guesser.send("LOGIN kestrel\nNETVER\nGET VAR kestrel ups.id\n");
    reader.send("NETVER\n");
    EXPECT_EQ(reader.readLine(), "1.3");
    EXPECT_LT(clock.elapsed(), 500) << "the others are served meanwhile";
    EXPECT_EQ(guesser.readLine(900), "") << "nothing before the refusal's second";
    EXPECT_EQ(guesser.readLine(), "ERR ACCESS-DENIED");
    EXPECT_GE(clock.elapsed(), 1'000);
    EXPECT_EQ(guesser.readLine(), "1.3");
    EXPECT_EQ(guesser.readLine(), "VAR kestrel ups.id \"UPS_IDEN\"");
}

// Thirty connections guessing: one failure a second from one address, five a second from
// many; the others are served at once meanwhile, and the log gets one line per address.
TEST_F(NutLimits, GuessingIsPacedForTheWholeServerAndSeen)
{
    startServer();
    const struct
    {
        int addresses;
        int atMost; // refusals within the first 2.5 s
        int atLeast;
    } cases[] = {{1, 3, 1}, {10, 15, 5}};
    for (const auto &c : cases) {
        {
            const std::lock_guard lock(mutex);
            messages.clear();
        }
        std::vector<std::unique_ptr<RawClient>> guessers;
        for (int i = 0; i < 30; ++i) {
            const QByteArray from = "127.0.1." + QByteArray::number(c.addresses * 10 + i % c.addresses + 1);
            guessers.push_back(std::make_unique<RawClient>(server->port(), from.constData()));
            ASSERT_TRUE(guessers.back()->connected());
            guessers.back()->send("USERNAME monuser\nPASSWORD guess" + QByteArray::number(i) + "\n");
        }
        for (auto &g : guessers) {
            ASSERT_EQ(g->readLine(), "OK");
            ASSERT_EQ(g->readLine(), "OK");
        }
        QElapsedTimer clock;
        clock.start();
        for (auto &g : guessers)
            g->send("LOGIN kestrel\n");
        RawClient reader(server->port());
        int refused = 0;
        while (clock.elapsed() < 2'500) {
            reader.send("NETVER\n");
            QElapsedTimer round;
            round.start();
            EXPECT_EQ(reader.readLine(), "1.3");
            EXPECT_LT(round.elapsed(), 200);
            for (auto &g : guessers) {
                if (g->readLine(0) == "ERR ACCESS-DENIED")
                    ++refused;
            }
            QThread::msleep(20);
        }
        EXPECT_LE(refused, c.atMost) << c.addresses << " addresses";
        EXPECT_GE(refused, c.atLeast) << c.addresses << " addresses";
        QStringList said = messagesNow().filter(QStringLiteral("неудачный вход"));
        // One line per address at most, one at least for each address refused so far.
        EXPECT_LE(said.size(), c.addresses) << said.join('\n').toStdString();
        EXPECT_GE(said.size(), std::min(refused, c.addresses)) << said.join('\n').toStdString();
        EXPECT_EQ(said.removeDuplicates(), 0);
        for (const QString &line : said) {
            EXPECT_TRUE(line.contains(QLatin1String("monuser"))) << line.toStdString();
            EXPECT_TRUE(line.contains(QLatin1String("127.0.1."))) << line.toStdString();
            EXPECT_FALSE(line.contains(QLatin1String("guess"))) << line.toStdString();
        }
    }
}

// The counting itself, on its own clock: one line a minute per address, with the others'
// count; the pace of failures whatever the number of connections.
TEST(NutLoginGuard, PaceAndLogOnAClockOfTheirOwn)
{
    LoginThrottle pace;
    EXPECT_EQ(pace.waitFor("10.0.0.1", 0), 0);
    pace.failed("10.0.0.1", 0);
    EXPECT_EQ(pace.waitFor("10.0.0.1", 0), 1'000);
    EXPECT_EQ(pace.waitFor("10.0.0.1", 600), 400);
    EXPECT_EQ(pace.waitFor("10.0.0.2", 600), 0);
    for (int i = 2; i <= 5; ++i)
        pace.failed("10.0.0." + QByteArray::number(i), 100 * i);
    EXPECT_EQ(pace.waitFor("10.0.0.9", 600), 400) << "five in the last second: the sixth waits";
    EXPECT_EQ(pace.waitFor("10.0.0.1", 900), 100);
    EXPECT_EQ(pace.waitFor("10.0.0.9", 1'000), 0) << "the first has left the last second";
    pace.failed("10.0.0.9", 1'000);
    EXPECT_EQ(pace.waitFor("10.0.0.8", 1'050), 150);

    FailedLoginLog log;
    const std::optional<QString> first = log.failed("10.0.0.1", "admin", 0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->contains(QLatin1String("10.0.0.1")) && first->contains(QLatin1String("admin")));
    EXPECT_TRUE(
        log.failed("10.0.0.2", "bob\x1b[2J", 10).value_or(QString()).contains(QLatin1String("bob?[2J")));
    for (int i = 1; i <= 7; ++i)
        EXPECT_FALSE(log.failed("10.0.0.1", "root", i * 1'000));
    EXPECT_TRUE(log.pending());
    EXPECT_TRUE(log.due(59'999).isEmpty());
    const QStringList told = log.due(60'000);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().contains(QLatin1String("7")) && told.front().contains(QLatin1String("root")));
    EXPECT_FALSE(log.pending());
    EXPECT_FALSE(log.failed("10.0.0.1", "root", 61'000)) << "a new minute began with the count";
    EXPECT_TRUE(log.failed("10.0.0.1", "root", 121'000).value_or(QString()).contains(QLatin1String("1")));
}

} // namespace
