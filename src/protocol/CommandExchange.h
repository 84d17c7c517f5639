#pragma once

#include "link/ComportDriverThread.h"

#include <QByteArray>
#include <chrono>
#include <optional>

namespace kestrel {

// What an exchange gives back when nothing at all came: "отсутствует" in Windows-1251.
QByteArray absentReply();

// One command's exchange: the reply line, and the pause that the exchange ends with (the 10 ms
// after the read that brought the line end, or after a lost line; none when it ended for
// another reason). The pause has not been spent yet. A reply read up to its LF also owes its
// quiet, from `quietOwedFrom`, before that pause (TComportDriverThread::DrainAfterReply).
struct Exchange
{
    QByteArray reply;
    std::chrono::milliseconds pauseAfter{0};
    std::optional<SerialDevice::SteadyClock::time_point> quietOwedFrom;
    // What came after the reply's line end (still part of `reply`): the unit sent it unasked.
    QByteArray afterLineEnd;
};

// Writes one command and collects the reply line: at most 16 reads, ended as soon as the
// last read brought a CR or an LF. Only the first CR and the first LF are removed. The NUL
// command first waits 100 ms and drains the input, and that drain counts for the line-end
// test. Never empty: "отсутствует" when nothing came. Runs on the link thread.
// The closing pause is left to the caller: the poll loop makes it part of its next wait. With
// `end` LineFeed a one-byte command's reply is handed back as soon as its LF is in, and its
// quiet is left to the caller too.
Exchange exchangeCommand(TComportDriverThread &port, const QByteArray &command,
                         TComportDriverThread::ReplyEnd end = TComportDriverThread::ReplyEnd::Quiet);

// The whole exchange, its closing pause included.
QByteArray SendCommand(TComportDriverThread &port, const QByteArray &command);
// The same, also giving what came after the reply's line end (Exchange::afterLineEnd).
QByteArray SendCommand(TComportDriverThread &port, const QByteArray &command, QByteArray &afterLineEnd);

// Waits 50 ms and discards whatever waits in the input; returns what it discarded.
QByteArray ClearInput(TComportDriverThread &port);

} // namespace kestrel
