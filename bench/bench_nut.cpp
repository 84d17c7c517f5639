// The NUT server's answer to GET VAR, round trip on loopback, with 32 clients that each poll
// once a second (as 32 upsmon instances would, spread over the second): median, 99th
// percentile and worst, over 20 s.

#include "BenchSupport.h"
#include "server/NutServer.h"

#include <QCoreApplication>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// One connection with at most one request outstanding: while waiting is true nothing more is sent
// on it, so sent belongs to the answer being collected in input.
struct Client
{
    int fd = -1;
    bench::SteadyClock::time_point next;
    bench::SteadyClock::time_point sent;
    bool waiting = false;
    std::string input;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kClients = 32;
    constexpr auto kRun = 20s;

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
    NutServer server(unit, settings, nullptr, nullptr);
    if (!server.start()) {
        std::fprintf(stderr, "bench_nut: the server did not start\n");
        return 1;
    }

    std::printf("bench_nut: GET VAR round trip, %d clients polling once a second, %lld s\n", kClients,
                static_cast<long long>(kRun.count()));
    bench::printLoad("before");
    std::vector<Client> clients(kClients);
    const auto start = bench::SteadyClock::now();
    for (int i = 0; i < kClients; ++i) {
        clients[i].fd = bench::connectLoopback(server.port());
        // Spreads the first requests over one second: client 1 is due at 31 ms, client 31 at 968
        // ms. As start precedes the connecting, clients already due send in the first pass.
        clients[i].next = start + std::chrono::milliseconds(1000 * i / kClients);
    }
    const std::string request = "GET VAR kestrel ups.status\n";
    std::vector<double> samples;
    std::vector<pollfd> fds(kClients);
    while (bench::SteadyClock::now() - start < kRun) {
        // The 1 s cap brings the loop back to check the run time even when all clients are
        // waiting.
        auto wake = bench::SteadyClock::now() + 1s;
        for (int i = 0; i < kClients; ++i) {
            Client &c = clients[i];
            if (!c.waiting && bench::SteadyClock::now() >= c.next) {
                c.sent = bench::SteadyClock::now();
                if (::write(c.fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
                    std::perror("write");
                    return 1;
                }
                c.waiting = true;
                // Counted from the due time and not from the sending, so a late send does not
                // shift the client's later turns.
                c.next += 1s;
            }
            // A waiting client sets no wake time; its answer ends the poll through POLLIN.
            if (!c.waiting)
                wake = std::min(wake, c.next);
            fds[i] = pollfd{c.fd, POLLIN, 0};
        }
        // The cast rounds down, so with 0.6 ms left the timeout is 0 and the loop spins until the
        // client is due, rather than sending late. A negative value would make poll wait without
        // limit, hence the max with 0.
        const auto timeout =
            std::chrono::duration_cast<std::chrono::milliseconds>(wake - bench::SteadyClock::now());
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, timeout.count())));
        for (int i = 0; i < kClients; ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            Client &c = clients[i];
            char buffer[512];
            const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
            // A connection closed by the server also shows as readable and reads 0 bytes; the run
            // ends there, as its figures would lack a client.
            if (n <= 0) {
                std::fprintf(stderr, "bench_nut: client %d closed\n", i);
                return 1;
            }
            c.input.append(buffer, static_cast<size_t>(n));
            // An answer may come in pieces, so the round trip ends only at the newline.
            if (c.waiting && c.input.find('\n') != std::string::npos) {
                samples.push_back(bench::msSince(c.sent));
                c.waiting = false;
                c.input.clear();
            }
        }
    }
    for (Client &c : clients)
        ::close(c.fd);
    std::sort(samples.begin(), samples.end());
    // With 640 samples, 32 clients over 20 s, the median is index 319 and p99 index 632.
    const auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
    std::printf("samples %zu  median %.3f ms  p99 %.3f ms  worst %.3f ms  (goal: p99 < 1 ms)\n",
                samples.size(), at(0.5), at(0.99), samples.back());
    bench::printLoad("after");
    return 0;
}
