#pragma once

#include <chrono>

// Every fixed wait of the protocol in one place. The UPS and the exchanges are tuned to
// these figures; changing one changes what the unit sees on the line.
namespace kestrel::waits {

using namespace std::chrono_literals;

inline constexpr auto ByteRead = 71ms;           // one-byte read: ends a read when the line is quiet
inline constexpr auto WriteTotal = 10ms;         // a whole write, whatever its length
inline constexpr auto ReadRetry = 10ms;          // between two reads of one exchange
inline constexpr auto PortOpen = 1000ms;         // pause after every open attempt
inline constexpr auto TimerPeriod = 500ms;       // serial component timer
inline constexpr auto PollStep = 50ms;           // before every poll step
inline constexpr auto PollFlag = 50ms;           // after pausing or resuming polling
inline constexpr auto NulDrain = 100ms;          // before the drain of the NUL command
inline constexpr auto ClearInput = 50ms;         // before the terminal's drain
inline constexpr auto Settle = 100ms;            // around user actions
inline constexpr auto Probe = 150ms;             // before or after preparing a port in the search
inline constexpr auto SearchFirst = 1000ms;      // first search: let the ports open
inline constexpr auto SearchRetry = 3000ms;      // between two searches
inline constexpr auto AfterModelName = 50ms;     // after the model-name query on COM2
inline constexpr auto CalibrationEnd = 100ms;    // both pauses around the end of a calibration
inline constexpr auto EditOpen = 150ms;          // before an edit panel's first read
inline constexpr auto EditDrained = 50ms;        // after that read, before a text or step value's query
inline constexpr auto RegisterDrained = 150ms;   // after that read, before a register's query
inline constexpr auto RegisterStep = 50ms;       // after each register step's read-back
inline constexpr auto ProgrammingKey = 1600ms;   // between the two "1" of programming mode
inline constexpr auto TextCommand = 200ms;       // after "-" that starts a text value
inline constexpr auto TextCharacter = 150ms;     // before each character of a text value
inline constexpr auto TextCharacterSent = 100ms; // after each character of a text value
inline constexpr auto KillPairGap = 2000ms;      // between the two "K": the unit takes the second after 1.5 s

} // namespace kestrel::waits
