#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace kestrel::sim {

// One request of the simulated unit's control interface (kestrel-upssim --control): a text line
// such as "mains off". Words are separated by blanks, case does not matter, a CR before the LF
// is allowed.
enum class ControlRequest { MainsOff, MainsOn, MainsQuery, OutputQuery, Help };

// A request line is never longer than this (its line end included).
inline constexpr qsizetype kControlLineMax = 128;

// The request of one line (without its LF); nothing when it is not one.
std::optional<ControlRequest> parseControlLine(QByteArrayView line);

// The text of "help": the requests and what they answer.
QByteArray controlHelp();

} // namespace kestrel::sim
