// CPU used by a link thread that waits for jobs: it should sleep in its one wait (ppoll on its eventfd)
// and use no measurable CPU.

#include "BenchSupport.h"
#include "link/LinkThread.h"

#include <cstdio>
#include <future>
#include <thread>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// The clock is read inside a posted job, so it runs on the link thread and not on the caller's.
// The get() blocks until that job has run, which also keeps the promise captured by reference
// alive long enough; the link must be started and still taking jobs.
double linkThreadCpuMs(LinkThread &link)
{
    std::promise<double> cpu;
    link.post([&cpu] { cpu.set_value(bench::threadCpuMs()); });
    return cpu.get_future().get();
}

} // namespace

int main()
{
    constexpr auto kIdle = 5s;
    LinkThread link;
    link.start();

    std::printf("bench_link_idle: a link thread without jobs, %lld s\n",
                static_cast<long long>(kIdle.count()));
    bench::printLoad("before");
    const double threadStart = linkThreadCpuMs(link);
    const double processStart = bench::processCpuMs();
    const auto wallStart = bench::SteadyClock::now();
    std::this_thread::sleep_for(kIdle);
    // The second job's wake-up, up to its clock reading, falls inside this difference, so even a
    // thread that slept throughout shows a small figure. For scale, 0.05 ms over 5000 ms prints as
    // 0.0010 %.
    const double threadUsed = linkThreadCpuMs(link) - threadStart;
    const double processUsed = bench::processCpuMs() - processStart;
    const double wall = bench::msSince(wallStart);
    link.shutdown({}, 5s);

    std::printf("  link thread CPU: %.3f ms in %.0f ms (%.4f %% of a core)\n", threadUsed, wall,
                100.0 * threadUsed / wall);
    std::printf("  process CPU:     %.3f ms in %.0f ms (%.4f %% of a core)\n", processUsed, wall,
                100.0 * processUsed / wall);
    std::printf("  goal: not measurable (the job that reads the clock itself costs a few microseconds)\n");
    bench::printLoad("after");
    return 0;
}
