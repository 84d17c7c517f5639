#pragma once

#include <QByteArray>
#include <chrono>

namespace kestrel::sim {

using SimClock = std::chrono::steady_clock;

struct SimOptions
{
    QByteArray vReply = "GWD"; // first char model, second generation (Q/T = 2, W = 3, U = "ультра")
    QByteArray modelName = "SMART-UPS 700"; // reply to the byte 0x01 (model-name query)
    bool paced = false;                     // send each byte separately, one every ~4.17 ms (2400 bit/s)
    int replyDelayMs = 5;                   // from the command byte to the first reply byte
    int eepromAlertDelayMs = 1000;          // "|" sent this long after an EEPROM value changed
    int powerFailRestoreMs = 3000;          // "U": "$" this long after the "!"
    int calibrationMs = 20000;              // "D": runs this long, then "$" by itself
    bool demoMotion = false;                // readings drift slowly so gauges move and change colour
};

struct LoggedByte
{
    SimClock::time_point when;
    bool fromHost;
    unsigned char byte;
};

// Misbehaviour the unit can be told to show, one at a time.
enum class Fault { None, Silent, Garbage, NoLineEnd, NulBytes, SplitReply, EndlessStream };

} // namespace kestrel::sim
