#pragma once

#include <QByteArray>
#include <QDate>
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

    // Text values ("c", "m", "x", "n") are typed in one character at a time. A character
    // that follows the one before (or the "-") by less than this spoils the entry: the
    // unit answers "NO" at its end and keeps the old text. Careful clients leave 50 ms or
    // more; the 10 ms below that are slack for the scheduling of both ends.
    int textMinGapMs = 40;
    // A pause longer than this abandons a text entry: the old text stays and the byte
    // that ends the pause is taken as a command again.
    int textEntryTimeoutMs = 3000;
    // "+"/"-" on a register answer the register's new two-digit value instead of "OK"
    // (real units answer "OK"; some clients were written against the other kind).
    bool registerStepEchoesValue = false;
    // Second generation: a jumper on the thermistor puts the unit into calibration mode;
    // its temperature then reads 0 and "4", "2", "3" step registers 0, 5, 6. Without it
    // they are refused.
    bool calibrationJumper = false;
    // A register never takes this value (0..255): a step onto it goes one further, so a
    // client stepping towards it never gets there. -1: none skipped.
    int registerSkipsValue = -1;

    // Turning the output off and on ("S", "@ddd", the "K" pair): the grace delay ("p") and the
    // wake-up delay ("r") count seconds of this many milliseconds (1000, as on a real unit; tests
    // shorten them), and one step of "@ddd" lasts `returnStepMs` (six minutes on a real unit).
    int delaySecondMs = 1000;
    int returnStepMs = 6 * 60 * 1000;
    // An aged battery (SimulatedBattery): fitted this many months ago, or on `batteryFitted` when
    // that is valid; -1 and no date: the fixed replies. With one, outages, "U", "W" and "D" run the
    // unit on it and "f", "j", "B" follow it.
    int batteryAgeMonths = -1;
    QDate batteryFitted;
    unsigned batterySeed = 1;
};

// The unit's output: on, on but turning off when the grace delay ends, or off.
enum class OutputState { On, TurningOff, Off };

// A change of the output, as it happened.
struct OutputChange
{
    SimClock::time_point when;
    bool on;
};

// How the unit takes a command, so a test can play a unit that ignores one ("@" on an old
// model) or refuses it with "NA".
enum class CommandAnswer { Normal, Silent, Refused };

struct LoggedByte
{
    SimClock::time_point when;
    bool fromHost;
    unsigned char byte;
};

// Misbehaviour the unit can be told to show, one at a time.
enum class Fault { None, Silent, Garbage, NoLineEnd, NulBytes, SplitReply, EndlessStream };

} // namespace kestrel::sim
