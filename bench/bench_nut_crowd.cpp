// The NUT server with a crowd: GET VAR round trip (p99) with 1000 clients polling every 5 s and
// with 100 polling every second, resident memory with 1000 idle clients, and the password
// guesses 30 connections get through in a second. Against Kestrel's server in this process, or
// with --port N --pid P against another server on 127.0.0.1 (NUT's upsd, for comparison; its
// UPS must be named "kestrel").

#include "BenchSupport.h"
#include "server/NutServer.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

struct Client
{
    int fd = -1;
    bench::SteadyClock::time_point next;
    bench::SteadyClock::time_point sent;
    bool waiting = false;
    std::string input;
};

// `count` clients each sending GET VAR every `period`, spread evenly, for `run`: the round trips.
// The clients come due in a fixed round, so only the due ones are visited, and epoll wakes the
// loop for the answers alone: the time measured is the server's, not this loop's walk over a
// thousand sockets.
std::vector<double> poll(quint16 port, int count, std::chrono::milliseconds period, std::chrono::seconds run)
{
    std::vector<Client> clients(static_cast<size_t>(count));
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    const auto connecting = bench::SteadyClock::now();
    for (size_t i = 0; i < clients.size(); ++i) {
        clients[i].fd = bench::connectLoopback(port);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, clients[i].fd, &event);
    }
    std::printf("  %d connections made in %.0f ms\n", count, bench::msSince(connecting));
    const auto start = bench::SteadyClock::now();
    for (int i = 0; i < count; ++i)
        clients[i].next = start + period * i / count;
    const std::string request = "GET VAR kestrel ups.status\n";
    std::vector<double> samples;
    std::vector<epoll_event> events(clients.size());
    size_t due = 0; // the next client to send, in the round
    while (bench::SteadyClock::now() - start < run) {
        for (auto now = bench::SteadyClock::now(); clients[due].next <= now;
             now = bench::SteadyClock::now()) {
            Client &c = clients[due];
            c.next += period;
            due = (due + 1) % clients.size();
            if (c.waiting)
                continue; // the last answer has not come: this round is skipped
            c.sent = now;
            if (::write(c.fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
                std::perror("write");
                std::exit(1);
            }
            c.waiting = true;
        }
        const auto timeout =
            std::chrono::ceil<std::chrono::milliseconds>(clients[due].next - bench::SteadyClock::now());
        const int ready = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()),
                                       static_cast<int>(std::clamp<long long>(timeout.count(), 0, 1000)));
        for (int e = 0; e < ready; ++e) {
            const size_t i = events[static_cast<size_t>(e)].data.u64;
            Client &c = clients[i];
            char buffer[512];
            const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
            if (n <= 0) {
                std::fprintf(stderr, "bench_nut_crowd: client %zu closed\n", i);
                std::exit(1);
            }
            c.input.append(buffer, static_cast<size_t>(n));
            if (c.waiting && c.input.find('\n') != std::string::npos) {
                samples.push_back(bench::msSince(c.sent));
                c.waiting = false;
                c.input.clear();
            }
        }
    }
    for (Client &c : clients)
        ::close(c.fd);
    ::close(epoll);
    return samples;
}

void report(const char *what, std::vector<double> samples)
{
    if (samples.empty()) {
        std::printf("%s: no answer at all\n", what);
        return;
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
    std::printf("%s: samples %zu  median %.3f ms  p99 %.3f ms  worst %.3f ms  (goal: p99 < 1 ms)\n", what,
                samples.size(), at(0.5), at(0.99), samples.back());
}

long residentKb(long pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return -1;
}

// 30 connections, each trying passwords as fast as the answers come: refusals per second.
double guessesPerSecond(quint16 port, std::chrono::seconds run)
{
    struct Guesser
    {
        int fd = -1;
        int answers = 0; // OK, OK, then the refusal
        std::string input;
    };
    std::vector<Guesser> guessers(30);
    const auto begin = [&](Guesser &g) {
        g.fd = bench::connectLoopback(port);
        g.answers = 0;
        g.input.clear();
        const std::string lines = "USERNAME monuser\nPASSWORD guess\nLOGIN kestrel\n";
        [[maybe_unused]] const ssize_t n = ::write(g.fd, lines.data(), lines.size());
    };
    for (Guesser &g : guessers)
        begin(g);
    int refused = 0;
    const auto start = bench::SteadyClock::now();
    std::vector<pollfd> fds(guessers.size());
    while (bench::SteadyClock::now() - start < run) {
        for (size_t i = 0; i < guessers.size(); ++i)
            fds[i] = pollfd{guessers[i].fd, POLLIN, 0};
        ::poll(fds.data(), fds.size(), 100);
        for (size_t i = 0; i < guessers.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP)) == 0)
                continue;
            Guesser &g = guessers[i];
            char buffer[512];
            const ssize_t n = ::read(g.fd, buffer, sizeof buffer);
            if (n > 0)
                g.input.append(buffer, static_cast<size_t>(n));
            if (n <= 0 || g.input.find("ERR ACCESS-DENIED") != std::string::npos) {
                if (n > 0)
                    ++refused;
                ::close(g.fd);
                begin(g);
            }
        }
    }
    for (Guesser &g : guessers)
        ::close(g.fd);
    return refused / std::chrono::duration<double>(run).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN); // a server that closes a client is reported, not fatal
    quint16 port = 0;
    long pid = ::getpid();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = static_cast<quint16>(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--pid") == 0)
            pid = std::atol(argv[i + 1]);
    }
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    UnitState unit;
    unit.update([](UnitSnapshot &s) {
        s.link = LinkPhase::Connected;
        s.portName = QStringLiteral("COM1");
        s.model = QStringLiteral("Smart 700");
        s.replies['L'] = UnitReading{QStringLiteral("231.8"), {}, {}};
        s.replies['Q'] = UnitReading{QStringLiteral("08"), {}, {}};
    });
    ServerSettings settings;
    settings.nutListen = ListenAddress{QStringLiteral("127.0.0.1"), 0};
    settings.users.push_back(ServerUser{QStringLiteral("monuser"), QStringLiteral("secret"), true});
    std::unique_ptr<NutServer> server;
    if (port == 0) {
        server = std::make_unique<NutServer>(unit, settings, nullptr, nullptr);
        if (!server->start()) {
            std::fprintf(stderr, "bench_nut_crowd: the server did not start\n");
            return 1;
        }
        port = server->port();
        std::printf("bench_nut_crowd: Kestrel's NUT server in this process\n");
    } else {
        std::printf("bench_nut_crowd: the server on 127.0.0.1:%u, process %ld\n", port, pid);
    }
    bench::printLoad("before");
    const long before = residentKb(pid);
    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i)
        idle.push_back(bench::connectLoopback(port));
    // Measured first, before any crowd has grown the server's heap.
    for (int fd : idle) { // each says one line, so the server has surely taken it in
        [[maybe_unused]] const ssize_t n = ::write(fd, "NETVER\n", 7);
        char buffer[64];
        [[maybe_unused]] const ssize_t m = ::read(fd, buffer, sizeof buffer);
    }
    const long with = residentKb(pid);
    std::printf(
        "resident memory: %ld kB with none, %ld kB with 1000 idle clients: +%ld kB (goal: < 20 MB)%s\n",
        before, with, with - before,
        server ? " (this process holds the clients' side too: an upper bound)" : "");
    for (int fd : idle)
        ::close(fd);
    report("1000 clients every 5 s", poll(port, 1000, 5000ms, 20s));
    report("100 clients every 1 s", poll(port, 100, 1000ms, 20s));

    std::printf("guesses per second from 30 connections: %.2f (goal: <= 5)\n", guessesPerSecond(port, 10s));
    bench::printLoad("after");
    return 0;
}
