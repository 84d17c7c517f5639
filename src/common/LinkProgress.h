#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// The link thread's last sign of life: every exchange, every round of the port search and
// every retry of a lost port notes the time here. The service's watchdog is fed only while the
// note is recent, so a link thread that hangs gets the service restarted. One per process,
// like the link thread it watches.
namespace kestrel::linkProgress {

using Clock = std::chrono::steady_clock;

inline std::atomic<std::int64_t> lastStep{0}; // Clock ticks since its epoch; 0: none yet

inline void note()
{
    lastStep.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

// The time of the last note; the clock's epoch when there was none.
inline Clock::time_point last()
{
    return Clock::time_point(Clock::duration(lastStep.load(std::memory_order_relaxed)));
}

} // namespace kestrel::linkProgress
