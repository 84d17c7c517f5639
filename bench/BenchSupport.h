#pragma once

// Small helpers shared by the benchmark programs: CPU clocks, the machine's load, and the
// line-time arithmetic of a paced simulated unit.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace kestrel::bench {

using SteadyClock = std::chrono::steady_clock;

// One byte at 2400 bit/s, 8N1: ten bits.
inline constexpr double kByteMs = 10.0 * 1000.0 / 2400.0;

inline double msSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// CPU time of the calling thread, in milliseconds.
inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// User + system CPU time of the whole process, in milliseconds.
inline double processCpuMs()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const auto ms = [](const timeval &tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; };
    return ms(ru.ru_utime) + ms(ru.ru_stime);
}

// The one-minute load average, to print beside CPU-sensitive figures.
inline std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? std::string("?") : one;
}

inline void printLoad(const char *when)
{
    std::printf("  (load average %s: %s)\n", when, loadAverage().c_str());
}

} // namespace kestrel::bench
