#pragma once

#include <QByteArray>
#include <chrono>

namespace kestrel {

class TComportDriverThread;

// What an exchange gives back when nothing at all came: "отсутствует" in Windows-1251.
QByteArray absentReply();

// Writes one command and collects the reply line: at most 16 reads, ended as soon as the
// last read brought a CR or an LF. Only the first CR and the first LF are removed. The NUL
// command first waits 100 ms and drains the input, and that drain counts for the line-end
// test. Never empty: "отсутствует" when nothing came. Runs on the link thread.
// `owedPause`: when given, the 10 ms pause that follows the last read is not slept here but
// added to it, for the caller to spend before its next write (the poll loop shows the reply
// meanwhile).
QByteArray SendCommand(TComportDriverThread &port, const QByteArray &command,
                       std::chrono::milliseconds *owedPause = nullptr);

// Waits 50 ms and discards whatever waits in the input.
void ClearInput(TComportDriverThread &port);

} // namespace kestrel
