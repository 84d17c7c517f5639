// Duration of a command exchange on the link thread against the simulated unit on a pty:
// one that gets no answer at all (16 reads) and an ordinary "Y" -> "SM".

#include "BenchSupport.h"
#include "common/Waits.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "protocol/CommandExchange.h"
#include "sim/SimulatedUps.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <numeric>
#include <vector>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// All three values are in milliseconds, the unit timeExchanges measures in.
struct Stats
{
    double mean, min, max;
};

// The list must not be empty: the mean divides by its size, and with no elements both iterators
// would be the end and could not be read. main therefore returns early on an empty result before
// calling this.
Stats statsOf(const std::vector<double> &v)
{
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return {std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()), *lo, *hi};
}

// Runs `runs` exchanges of `command` on the link thread; durations in ms. Fails (empty) when
// a reply is not the expected one.
std::vector<double> timeExchanges(LinkThread &link, TComportDriverThread &port, const QByteArray &command,
                                  const QByteArray &expected, int runs)
{
    // The task posted below captures this promise and the parameters by reference, so the function
    // has to stay on its stack frame until the task has delivered its value. The blocking get at
    // the end does that.
    std::promise<std::vector<double>> done;
    link.post([&] {
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            const auto start = bench::SteadyClock::now();
            const QByteArray reply = SendCommand(port, command);
            // The duration is stored before the reply is compared, so neither the check nor the
            // error message counts towards it.
            ms.push_back(bench::msSince(start));
            if (reply != expected) {
                std::fprintf(stderr, "unexpected reply to %s: %s\n", command.constData(), reply.constData());
                ms.clear();
                break;
            }
        }
        done.set_value(ms);
    });
    return done.get_future().get();
}

} // namespace

int main()
{
    sim::SimOptions options;
    options.paced = true;
    options.replyDelayMs = 5;
    sim::SimulatedUps ups(options);
    if (!ups.start()) {
        std::fprintf(stderr, "the simulated unit did not start\n");
        return 1;
    }
    auto map = std::make_shared<PortMap>();
    map->setDevicePath(0, ups.devicePath());

    LinkThread link;
    link.start();
    std::unique_ptr<TComportDriverThread> port;
    // OpenPort runs inside a posted task, so its result comes back through this promise. Waiting
    // on it also guarantees that port is set before main dereferences it.
    std::promise<bool> opened;
    link.post([&] {
        port = std::make_unique<TComportDriverThread>(&link, map);
        port->OpenPort();
        opened.set_value(port->OpenOk() == 1);
    });
    if (!opened.get_future().get()) {
        std::fprintf(stderr, "the port did not open\n");
        return 1;
    }

    std::printf("bench_exchange: SendCommand on the link thread, simulated unit paced at 2400 bit/s\n");
    bench::printLoad("before");

    constexpr int kReplyRuns = 20;
    const auto y = timeExchanges(link, *port, "Y", "SM", kReplyRuns);
    // "SM" CR LF on the line after the unit's own delay, then one quiet byte read.
    const double yFloor = options.replyDelayMs + 4 * bench::kByteMs + waits::ByteRead.count();
    if (y.empty())
        return 1;
    const Stats ys = statsOf(y);
    std::printf("  \"Y\" -> \"SM\", %d runs: mean %.1f ms, min %.1f, max %.1f; floor %.1f ms "
                "(reply delay %d + 4 bytes + 71), mean/floor %.3f\n",
                kReplyRuns, ys.mean, ys.min, ys.max, yFloor, options.replyDelayMs, ys.mean / yFloor);

    constexpr int kSilentRuns = 6;
    // The same unit and open port go on to serve the second measurement. The fault must come after
    // the "Y" runs, which expect "SM" and would otherwise end with an empty result.
    ups.setFault(sim::Fault::Silent);
    // Here the absent reply is the expected one, so a run counts only if the exchange really gave
    // up.
    const auto silent = timeExchanges(link, *port, "Y", absentReply(), kSilentRuns);
    if (silent.empty())
        return 1;
    // Sixteen reads have fifteen pauses between them. With the 71 ms read printed above, the reads
    // alone take 16 x 71 = 1136 ms.
    const double floor = 16.0 * waits::ByteRead.count() + 15.0 * waits::ReadRetry.count();
    const Stats ss = statsOf(silent);
    std::printf("  no answer, %d runs: mean %.1f ms, min %.1f, max %.1f; floor %.0f ms; "
                "mean %.2f %% over the floor, worst %.2f %% (goal: at most 5 %%)\n",
                kSilentRuns, ss.mean, ss.min, ss.max, floor, 100.0 * (ss.mean / floor - 1.0),
                100.0 * (ss.max / floor - 1.0));
    bench::printLoad("after");

    link.shutdown([&] { port.reset(); }, 5s);
    // The slowest silent run decides the exit code, not the mean. The "Y" timings are only printed
    // and cannot make the program fail.
    return ss.max <= floor * 1.05 ? 0 : 2;
}
