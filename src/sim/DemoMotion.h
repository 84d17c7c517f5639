#pragma once

#include <QByteArray>
#include <optional>

namespace kestrel::sim {

// The reading a demo unit shows for `command` `seconds` after it was switched on:
// mains and output voltages wander a few volts, the load sweeps between about 10 and
// 80 % and the charge between about 20 and 100 % over a couple of minutes (so the
// gauges pass through all their colours), battery voltage and temperature drift a
// little. Empty for a command whose reading does not move, and for the lowest and highest
// mains ("N", "M"), which are DemoLineExtremes' to tell.
QByteArray demoReading(char command, double seconds);

// The demo's mains voltage `seconds` after the unit was switched on (what "L" reads).
double demoLineVolts(double seconds);

// The lowest ("N") and highest ("M") mains voltage since each was last read, as a unit
// keeps them: both follow the line voltage the demo shows, so a reading of "L" always lies
// between the lowest and the highest read after it.
class DemoLineExtremes
{
public:
    // A line reading the unit gave (a mains loss's 000.0 among them).
    void note(double volts);
    // The answer to "M" or "N" at `seconds`; the extreme starts again from there.
    QByteArray take(char command, double seconds);

private:
    struct Span
    {
        double from = 0.0;          // seconds: when the extreme was last read
        std::optional<double> seen; // the extreme of the readings noted since then
    };
    Span m_highest;
    Span m_lowest;
};

} // namespace kestrel::sim
