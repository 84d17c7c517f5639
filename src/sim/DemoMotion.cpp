#include "sim/DemoMotion.h"

#include <algorithm>
#include <cmath>

namespace kestrel::sim {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double LinePeriodSeconds = 47.0;

double wave(double seconds, double periodSeconds)
{
    return std::sin(2.0 * Pi * seconds / periodSeconds);
}

// Goes from 0 to 1 and back once per period, at constant speed.
double triangle(double seconds, double periodSeconds)
{
    const double phase = std::fmod(seconds, periodSeconds) / periodSeconds;
    return phase < 0.5 ? 2.0 * phase : 2.0 * (1.0 - phase);
}

QByteArray fixed(double value, int width, int decimals)
{
    return QByteArray::number(value, 'f', decimals).rightJustified(width, '0');
}

} // namespace

QByteArray demoReading(char command, double seconds)
{
    switch (command) {
    case 'L':
        return fixed(demoLineVolts(seconds), 5, 1);
    case 'O':
        return fixed(229.4 + 1.0 * wave(seconds, 31.0), 5, 1);
    case 'P':
        return fixed(10.0 + 70.0 * triangle(seconds, 120.0), 5, 1);
    case 'f':
        // Starts full, like a unit that has been on mains for a while.
        return fixed(100.0 - 80.0 * triangle(seconds, 150.0), 5, 1);
    case 'B':
        return fixed(27.65 + 0.25 * wave(seconds, 90.0), 5, 2);
    case 'C':
        return fixed(36.4 + 1.5 * wave(seconds, 200.0), 5, 1);
    default:
        return {};
    }
}

double demoLineVolts(double seconds)
{
    return 229.4 + 3.0 * wave(seconds, LinePeriodSeconds);
}

void DemoLineExtremes::note(double volts)
{
    m_highest.seen = std::max(m_highest.seen.value_or(volts), volts);
    m_lowest.seen = std::min(m_lowest.seen.value_or(volts), volts);
}

QByteArray DemoLineExtremes::take(char command, double seconds)
{
    const bool highest = command == 'M';
    Span &span = highest ? m_highest : m_lowest;
    // The wave between the last read and now, in steps finer than any poll cycle; one whole
    // period holds both of its extremes, so a longer span needs no more steps than that.
    const double from = std::max(span.from, seconds - LinePeriodSeconds);
    double extreme = span.seen.value_or(demoLineVolts(seconds));
    for (double t = from; t <= seconds; t += 0.1) {
        const double volts = demoLineVolts(t);
        extreme = highest ? std::max(extreme, volts) : std::min(extreme, volts);
    }
    const double now = demoLineVolts(seconds);
    extreme = highest ? std::max(extreme, now) : std::min(extreme, now);
    span = Span{seconds, std::nullopt};
    return fixed(extreme, 5, 1);
}

} // namespace kestrel::sim
