// The whole window polling a paced unit with both servers on (server.ini), first with nobody
// attached, then with N NUT clients (32 unless told: `bench_servers_load [clients [seconds]]`)
// sending "GET VAR" once every `seconds` (1) each and /metrics scraped once a second. Per phase: exchanges a
// second as the unit saw them (the polling's pace) and the longest stall of the GUI event loop (a 1 ms timer
// notes the largest gap between ticks). Attached clients must change neither.

#include "BenchSupport.h"
#include "common/Clock.h"
#include "link/PortMap.h"
#include "sim/SimulatedUps.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

constexpr auto kPhase = 30s;

// Listening on port 0 makes the kernel pick an unused port. The probe closes on return, which
// leaves the number free for the window's servers to bind later.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Returns a blocking socket that the caller must close, or -1 when the connection fails.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `request` and reads until `done` says the answer is whole (or the peer closes).
bool ask(int fd, const char *request, const std::function<bool(const std::string &)> &done)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole benchmark by default.
    if (::send(fd, request, std::strlen(request), MSG_NOSIGNAL) < 0)
        return false;
    std::string answer;
    char buffer[4096];
    while (!done(answer)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative value an error. Either way, text already
        // received counts as an answer, which is what lets a caller read until the peer closes.
        if (n <= 0)
            return !answer.empty();
        answer.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// The clients of the second phase, each on its own thread, spread evenly over their period.
class Load
{
public:
    Load(quint16 nutPort, quint16 metricsPort, int clients, std::chrono::seconds every)
    {
        const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(every);
        for (int i = 0; i < clients; ++i) {
            m_threads.emplace_back([this, nutPort, i, clients, period] {
                const int fd = connectTo(nutPort);
                // Staggers the first requests: with 32 clients and a period of 1000 ms, client 1
                // waits 31 ms and client 31 waits 968 ms. A client whose connection failed leaves
                // right after this sleep.
                std::this_thread::sleep_for(period * i / clients);
                while (fd >= 0 && !m_stop) {
                    if (ask(fd, "GET VAR kestrel input.voltage\n",
                            [](const std::string &a) { return a.find('\n') != std::string::npos; }))
                        ++m_answers;
                    // The pause starts after the answer has come, so the real interval is the
                    // period plus the answer time.
                    std::this_thread::sleep_for(period);
                }
                if (fd >= 0)
                    ::close(fd);
            });
        }
        m_threads.emplace_back([this, metricsPort] {
            while (!m_stop) {
                const int fd = connectTo(metricsPort);
                if (fd >= 0) {
                    // The predicate is never satisfied, so a scrape lasts until the server closes
                    // the connection. Each scrape therefore needs a new connection, unlike the NUT
                    // clients, which keep theirs.
                    if (ask(fd, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                            [](const std::string &) { return false; }))
                        ++m_scrapes;
                    ::close(fd);
                }
                std::this_thread::sleep_for(1s);
            }
        });
    }
    // The flag must be set before joining, or the loops would not end. Sleeps are not interrupted,
    // so this can block for about a period; the threads use this object's members and must be
    // finished before those go away.
    ~Load()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
    }
    int answers() const { return m_answers; }
    int scrapes() const { return m_scrapes; }

private:
    // Atomic because the client threads and the GUI thread use these members at the same time
    // without a lock.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answers{0};
    std::atomic<int> m_scrapes{0};
    std::vector<std::thread> m_threads;
};

struct Phase
{
    double exchangesPerSecond = 0;
    double maxGapMs = 0;
};

// Runs the event loop of the calling thread for one phase, so it has to be called on the GUI
// thread. A handler that holds that thread for 40 ms delays the next tick, and the gap comes out
// at about 40 ms; even an idle loop shows roughly the timer's 1 ms.
Phase measure(sim::SimulatedUps &unit)
{
    Phase out;
    QEventLoop loop;
    auto last = bench::SteadyClock::now();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = bench::SteadyClock::now();
        out.maxGapMs = std::max(out.maxGapMs, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    // Only the growth of this count matters, so traffic from before the phase is left out: 90 more
    // entries over 30 s give 3.00 a second.
    const size_t before = unit.received().size();
    QTimer::singleShot(kPhase, &loop, &QEventLoop::quit);
    // Taken again right before the start, so the set-up above is not counted as a stall.
    last = bench::SteadyClock::now();
    ticker.start();
    loop.exec();
    ticker.stop();
    out.exchangesPerSecond =
        static_cast<double>(unit.received().size() - before) / std::chrono::duration<double>(kPhase).count();
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin when QApplication is constructed, so this has to come first.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, and max raises that to 1. For the period below,
    // the same floor keeps the clients from sending without a pause.
    const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 32;
    const std::chrono::seconds every(argc > 2 ? std::max(1, std::atoi(argv[2])) : 1);
    sim::SimOptions o;
    o.paced = true;
    sim::SimulatedUps unit(o);
    if (!unit.start())
        return 1;
    QTemporaryDir dir;
    const quint16 nutPort = freePort();
    const quint16 metricsPort = freePort();
    QFile ports(QDir(dir.path()).filePath(QString::fromLatin1(PortMap::kFileName)));
    QFile servers(QDir(dir.path()).filePath(QStringLiteral("server.ini")));
    if (!ports.open(QIODevice::WriteOnly) || !servers.open(QIODevice::WriteOnly))
        return 1;
    ports.write(QStringLiteral("COM1=%1\r\nCOM2=/dev/kestrel-bench-no-such-port\r\n")
                    .arg(unit.devicePath())
                    .toUtf8());
    servers.write(QStringLiteral("[nut]\nlisten = 127.0.0.1:%1\n[metrics]\nlisten = 127.0.0.1:%2\n")
                      .arg(nutPort)
                      .arg(metricsPort)
                      .toUtf8());
    // Closing flushes the buffered text, so both files are complete on disk before the window is
    // constructed on this folder.
    ports.close();
    servers.close();
    servers.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    std::printf("bench_servers_load: the window polling a paced unit, NUT and metrics servers on; "
                "%lld s a phase\n",
                static_cast<long long>(kPhase.count()));
    bench::printLoad("before");
    SystemClock clock;
    TForm1 window(clock, dir.path(), QLocale(QLocale::Russian));
    window.show();
    QEventLoop wait;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (window.ui.Panel->isVisible())
            wait.quit();
    });
    watch.start(10);
    // Ends the wait if the panel never shows. When the panel shows earlier, this timer still fires
    // later, during a phase, but quitting a loop that is no longer running does nothing.
    QTimer::singleShot(60s, &wait, &QEventLoop::quit);
    wait.exec();
    watch.stop();
    // The loop ends the same way on success and on timeout, so the panel is checked again to tell
    // them apart.
    if (!window.ui.Panel->isVisible()) {
        std::printf("  the unit was not found\n");
        return 1;
    }
    const Phase idle = measure(unit);
    std::printf("  nobody attached:          %.2f exchanges/s, longest GUI stall %.1f ms\n",
                idle.exchangesPerSecond, idle.maxGapMs);
    // Declared outside the block because the results are printed after the load has been destroyed
    // and its threads joined.
    Phase loaded;
    int answers = 0;
    int scrapes = 0;
    {
        Load load(nutPort, metricsPort, clients, every);
        // The connections are made and accepted first: the phase measures clients polling,
        // not the threads starting at once.
        QEventLoop settle;
        // Waits at least one full period, so every staggered client has passed its starting delay:
        // 2 s for a period of 1 s, 5 s for one of 5 s.
        QTimer::singleShot(std::max<std::chrono::seconds>(2s, every), &settle, &QEventLoop::quit);
        settle.exec();
        loaded = measure(unit);
        // These totals also include the settling time, so they cover more than the measured 30 s
        // and should not be divided by the phase length.
        answers = load.answers();
        scrapes = load.scrapes();
    }
    std::printf("  %d NUT clients every %lld s + scrapes: %.2f exchanges/s, longest GUI stall %.1f ms "
                "(%d GET VAR answered, %d scrapes)\n",
                clients, static_cast<long long>(every.count()), loaded.exchangesPerSecond, loaded.maxGapMs,
                answers, scrapes);
    bench::printLoad("after");
    window.close();
    return 0;
}
