/*
 * Turns one line of text into a request by comparing its whole word list, so a missing or extra
 * word makes it no request.
 */
#include "sim/ControlLine.h"

#include <QList>

namespace kestrel::sim {

std::optional<ControlRequest> parseControlLine(QByteArrayView line)
{
    // The LF is already gone, so 127 bytes is the longest line accepted.
    if (line.size() >= kControlLineMax)
        return std::nullopt;
    // simplified() also drops a trailing CR: "Mains  OFF\r" becomes "mains", "off".
    const QList<QByteArray> words = line.toByteArray().toLower().simplified().split(' ');
    if (words == QList<QByteArray>{"mains", "off"})
        return ControlRequest::MainsOff;
    if (words == QList<QByteArray>{"mains", "on"})
        return ControlRequest::MainsOn;
    if (words == QList<QByteArray>{"mains"})
        return ControlRequest::MainsQuery;
    if (words == QList<QByteArray>{"output"})
        return ControlRequest::OutputQuery;
    if (words == QList<QByteArray>{"help"})
        return ControlRequest::Help;
    return std::nullopt;
}

QByteArray controlHelp()
{
    return "mains off | mains on (OK) | mains (mains on|off) | output (output on|off|turning-off) | help";
}

} // namespace kestrel::sim
