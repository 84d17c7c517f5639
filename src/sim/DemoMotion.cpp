#include "sim/DemoMotion.h"

#include <cmath>

namespace kestrel::sim {

namespace {

constexpr double Pi = 3.14159265358979323846;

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
        return fixed(229.4 + 3.0 * wave(seconds, 47.0), 5, 1);
    case 'M':
        return fixed(230.1 + 3.5 * wave(seconds + 11.0, 47.0), 5, 1);
    case 'N':
        return fixed(228.8 + 2.5 * wave(seconds + 5.0, 47.0), 5, 1);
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

} // namespace kestrel::sim
