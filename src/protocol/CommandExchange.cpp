#include "protocol/CommandExchange.h"

#include "common/Cp1251.h"
#include "common/LinkProgress.h"
#include "common/ThreadRole.h"
#include "common/Waits.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"

#include <algorithm>
#include <chrono>

namespace kestrel {
namespace {

constexpr int kMaxReads = 16;

bool hasLineEnd(const QByteArray &chunk)
{
    return chunk.contains('\n') || chunk.contains('\r');
}

// The reply's length up to its last line end, leaving out alerts that followed it.
int lengthToLineEnd(const QByteArray &chunk)
{
    return static_cast<int>(std::max(chunk.lastIndexOf('\n'), chunk.lastIndexOf('\r'))) + 1;
}

} // namespace

QByteArray absentReply()
{
    static const QByteArray bytes = toCp1251(u"отсутствует");
    return bytes;
}

Exchange exchangeCommand(TComportDriverThread &port, const QByteArray &command,
                         TComportDriverThread::ReplyEnd end)
{
    refuseGuiThread("exchangeCommand");
    Exchange exchange;
    QByteArray &collected = exchange.reply;
    QByteArray chunk;
    int reads = 0;
    // An exchange that was already under way when closing began runs to its end, so the
    // closing "R" never cuts into a reply. One begun after that (the "R" itself) reads until
    // the line has been quiet once.
    const bool beganWhileClosing = linkStopping();
    if (command.size() == 1 && command.at(0) == '\0') {
        linkSleep(waits::NulDrain);
        port.ReadPending(chunk);
    }
    // A write that could not finish has restarted the output; the command is not repeated (a
    // byte may have left after all, and a doubled command can undo itself, e.g. "D"). Its
    // missing reply is what the caller sees. A lost port ends the exchange at once below.
    port.WriteBytes(command.constData(), static_cast<int>(command.size()));
    // A one-byte command's reply usually has the length, and comes after the time, it had last
    // time: the first read takes it in whole with one wake-up (ReadReply).
    const bool oneByte = command.size() == 1;
    const char key = oneByte ? command.at(0) : '\0';
    for (;;) {
        if (hasLineEnd(chunk) || port.LinkLost())
            break;
        ++reads;
        if (oneByte && collected.isEmpty())
            port.ReadReply(chunk, key, beganWhileClosing ? TComportDriverThread::ReplyEnd::Quiet : end);
        else
            port.ReadPending(chunk);
        if (oneByte && collected.isEmpty() && hasLineEnd(chunk))
            port.noteReplySize(key, lengthToLineEnd(chunk));
        collected.append(chunk);
        if (reads >= kMaxReads || beganWhileClosing)
            break;
        if (hasLineEnd(chunk) || port.LinkLost()) {
            exchange.pauseAfter = waits::ReadRetry; // the last pause: the loop ends after it
            exchange.quietOwedFrom = port.replyQuietOwedFrom();
            break;
        }
        linkSleep(waits::ReadRetry);
    }
    if (collected.isEmpty()) {
        // A unit that does not answer may have sent an XOFF; the next command must not be held.
        port.RestartOutput();
        collected = absentReply();
    }
    const auto lineEnd = collected.indexOf('\n') >= 0 ? collected.indexOf('\n') : collected.indexOf('\r');
    if (lineEnd >= 0)
        exchange.afterLineEnd = collected.mid(lineEnd + 1);
    const auto cr = collected.indexOf('\r');
    if (cr >= 0)
        collected.remove(cr, 1);
    const auto lf = collected.indexOf('\n');
    if (lf >= 0)
        collected.remove(lf, 1);
    linkProgress::note();
    return exchange;
}

QByteArray SendCommand(TComportDriverThread &port, const QByteArray &command)
{
    QByteArray afterLineEnd;
    return SendCommand(port, command, afterLineEnd);
}

QByteArray SendCommand(TComportDriverThread &port, const QByteArray &command, QByteArray &afterLineEnd)
{
    Exchange exchange = exchangeCommand(port, command);
    if (exchange.pauseAfter.count() > 0)
        linkSleep(exchange.pauseAfter);
    afterLineEnd = std::move(exchange.afterLineEnd);
    return std::move(exchange.reply);
}

QByteArray ClearInput(TComportDriverThread &port)
{
    refuseGuiThread("ClearInput");
    linkSleep(waits::ClearInput);
    QByteArray discarded;
    port.ReadPending(discarded);
    return discarded;
}

} // namespace kestrel
