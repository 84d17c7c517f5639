#pragma once

#include <QByteArray>

namespace kestrel::sim {

// The reading a demo unit shows for `command` `seconds` after it was switched on:
// mains and output voltages wander a few volts, the load sweeps between about 10 and
// 80 % and the charge between about 20 and 100 % over a couple of minutes (so the
// gauges pass through all their colours), battery voltage and temperature drift a
// little. Empty for a command whose reading does not move.
QByteArray demoReading(char command, double seconds);

} // namespace kestrel::sim
