#pragma once

// Running the GUI event loop in a benchmark while measuring how long it ever stalls: the
// largest gap between the ticks of a 1 ms timer.

#include "BenchSupport.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>

namespace kestrel::bench {

// Runs the event loop until `done` holds (asked on every tick) or `timeout` passes; returns the
// longest stall seen, in milliseconds. `reached` tells whether `done` held at the end.
// `done` runs on every tick: it must look at the window first and ask a simulated unit (whose
// lock its worker may hold for a while) only when the window says the awaited state is there.
inline double runUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout, bool &reached)
{
    double maxGap = 0;
    QEventLoop loop;
    auto last = SteadyClock::now();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = SteadyClock::now();
        maxGap = std::max(maxGap, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    ticker.start();
    loop.exec();
    reached = done();
    return maxGap;
}

} // namespace kestrel::bench
