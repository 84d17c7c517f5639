// The polling cycle on a link thread against a paced simulated unit with a realistic reply
// delay: how long a full cycle of 28 steps takes against the floor of its waits, and the CPU
// the process uses while polling and while paused.

#include "BenchSupport.h"
#include "common/Clock.h"
#include "common/Waits.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "protocol/PollLoop.h"
#include "sim/SimulatedUps.h"

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// Stands in for the GUI thread: every reply handed over is acknowledged at once, from here.
class Acknowledger
{
public:
    explicit Acknowledger(TSThread &poller) : m_poller(poller), m_thread([this] { run(); }) {}
    ~Acknowledger()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

    // Link thread: a reply was handed over at position `index`.
    void handedOver(int index)
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_pending;
            if (index == 1)
                m_cycleStarts.push_back(bench::SteadyClock::now());
        }
        m_cv.notify_all();
    }

    std::vector<bench::SteadyClock::time_point> cycleStarts()
    {
        std::lock_guard lock(m_mutex);
        return m_cycleStarts;
    }

    double cpuMs()
    {
        std::lock_guard lock(m_mutex);
        return m_cpuMs;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_quit || m_pending > 0; });
            if (m_quit)
                return;
            --m_pending;
            lock.unlock();
            m_poller.replyShown();
            lock.lock();
            m_cpuMs = bench::threadCpuMs();
        }
    }

    TSThread &m_poller;
    std::mutex m_mutex; // guards everything below
    std::condition_variable m_cv;
    int m_pending = 0;
    bool m_quit = false;
    double m_cpuMs = 0;
    std::vector<bench::SteadyClock::time_point> m_cycleStarts;
    std::thread m_thread; // last: starts once the rest exists
};

double linkThreadCpuMs(LinkThread &link)
{
    std::promise<double> cpu;
    link.post([&cpu] { cpu.set_value(bench::threadCpuMs()); });
    return cpu.get_future().get();
}

} // namespace

int main()
{
    sim::SimOptions options;
    options.paced = true;
    options.replyDelayMs = 100; // real units answer most queries in 60 to 200 ms
    sim::SimulatedUps ups(options);
    if (!ups.start()) {
        std::fprintf(stderr, "the simulated unit did not start\n");
        return 1;
    }
    auto map = std::make_shared<PortMap>();
    map->setDevicePath(0, ups.devicePath());

    ManualClock clock{QDateTime(QDate(2026, 3, 2), QTime(12, 0))};
    LinkThread link;
    TSThread poller(link, clock, QLocale::c());
    Acknowledger gui(poller);
    poller.setHandOff([&](char, int index, const QByteArray &) { gui.handedOver(index); });
    poller.setAlertPost([](const QString &) {});
    link.start();

    std::unique_ptr<TComportDriverThread> port;
    std::promise<bool> opened;
    link.post([&] {
        // As the program sets its component up: active, with a port held, so its 500 ms timer has
        // nothing to do and stays off.
        port = std::make_unique<TComportDriverThread>(&link, map);
        port->setComPortHwHandshaking(hhRTSCTS);
        port->OpenPort();
        port->setActive(true);
        poller.setPort(port.get());
        opened.set_value(port->OpenOk() == 1);
    });
    if (!opened.get_future().get()) {
        std::fprintf(stderr, "the port did not open\n");
        return 1;
    }

    // The floor of one cycle: per step the 50 ms sleep, the drain's quiet read, then the
    // reply on the line (the unit's delay and its bytes with CR LF) and the exchange's quiet read.
    double floorMs = 0;
    for (const char c : poller.Commands) {
        const double replyBytes = static_cast<double>(ups.reply(c).size()) + 2;
        floorMs += waits::PollStep.count() + waits::ByteRead.count() + options.replyDelayMs +
                   replyBytes * bench::kByteMs + waits::ByteRead.count();
    }

    std::printf("bench_poll_cycle: TSThread on a link thread, unit paced at 2400 bit/s, reply delay %d ms\n",
                options.replyDelayMs);
    bench::printLoad("before");
    link.post([&] { poller.start(); });

    // Two whole cycles need three cycle starts; the first cycle has the "Y" that wakes the unit.
    constexpr int kCycles = 3;
    while (gui.cycleStarts().size() < kCycles + 1)
        std::this_thread::sleep_for(20ms);
    const auto starts = gui.cycleStarts();
    // CPU over the cycles measured below: read at their ends.
    std::printf("  cycle floor %.0f ms (28 x (50 + 71 + reply delay + reply bytes + 71))\n", floorMs);
    for (int i = 1; i + 1 < static_cast<int>(starts.size()); ++i) {
        const double ms = std::chrono::duration<double, std::milli>(starts[i + 1] - starts[i]).count();
        std::printf("  cycle %d: %.0f ms, %.3fx the floor (goal <= 1.05x)\n", i, ms, ms / floorMs);
    }
    bench::printLoad("after the cycles");

    // Late replies: in one cycle five replies come 0.4 to 0.9 s late (within the 16 reads); that
    // cycle grows by the lateness alone, and the next one is as fast as before.
    const struct
    {
        char command;
        int ms;
    } held[] = {{'m', 580}, {'x', 900}, {'B', 400}, {'k', 700}, {'C', 500}};
    double heldMs = 0;
    for (const auto &h : held) {
        ups.holdBackReply(h.command, h.ms);
        heldMs += h.ms;
    }
    const std::size_t heldCycle = gui.cycleStarts().size(); // the cycle under way: its "Y" is done
    while (gui.cycleStarts().size() < heldCycle + 2)
        std::this_thread::sleep_for(20ms);
    const auto lateStarts = gui.cycleStarts();
    const auto cycleMs = [&](std::size_t i) {
        return std::chrono::duration<double, std::milli>(lateStarts[i] - lateStarts[i - 1]).count();
    };
    const double withHeld = cycleMs(heldCycle);
    const double after = cycleMs(heldCycle + 1);
    std::printf("  cycle with 5 replies held back (m 580, x 900, B 400, k 700, C 500 ms): %.0f ms, "
                "%.3fx its floor of %.0f ms (goal <= 1.05x)\n",
                withHeld, withHeld / (floorMs + heldMs), floorMs + heldMs);
    std::printf("  the cycle after it: %.0f ms, %.3fx the floor (goal <= 1.05x: no lateness carried over)\n",
                after, after / floorMs);

    constexpr auto kSpan = 10s;
    {
        const double link0 = linkThreadCpuMs(link);
        const double gui0 = gui.cpuMs();
        const double proc0 = bench::processCpuMs();
        const auto wall0 = bench::SteadyClock::now();
        std::this_thread::sleep_for(kSpan);
        const double wall = bench::msSince(wall0);
        const double proc = bench::processCpuMs() - proc0;
        const double linkCpu = linkThreadCpuMs(link) - link0;
        const double guiCpu = gui.cpuMs() - gui0;
        std::printf("  polling, %.0f ms: process %.2f %% of a core (goal < 0.5 %%; the simulated unit's "
                    "thread included), link thread %.3f %%, hand-off thread %.3f %%\n",
                    wall, 100.0 * proc / wall, 100.0 * linkCpu / wall, 100.0 * guiCpu / wall);
        bench::printLoad("after polling");
    }
    {
        poller.PausePolling();
        // Let the step under way end before measuring.
        std::this_thread::sleep_for(2s);
        const double link0 = linkThreadCpuMs(link);
        const double proc0 = bench::processCpuMs();
        const auto wall0 = bench::SteadyClock::now();
        std::this_thread::sleep_for(kSpan);
        const double wall = bench::msSince(wall0);
        const double proc = bench::processCpuMs() - proc0;
        const double linkCpu = linkThreadCpuMs(link) - link0;
        std::printf("  paused, %.0f ms: process %.3f %% of a core, link thread %.3f %% (goal ~0 %%)\n", wall,
                    100.0 * proc / wall, 100.0 * linkCpu / wall);
        bench::printLoad("after the pause");
    }

    link.shutdown([&] { port.reset(); }, 5s);
    return 0;
}
