#include "protocol/CommandExchange.h"

#include "common/Cp1251.h"
#include "common/ThreadRole.h"
#include "common/Waits.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"

namespace kestrel {
namespace {

constexpr int kMaxReads = 16;

bool hasLineEnd(const QByteArray &chunk)
{
    return chunk.contains('\n') || chunk.contains('\r');
}

} // namespace

QByteArray absentReply()
{
    static const QByteArray bytes = toCp1251(u"отсутствует");
    return bytes;
}

QByteArray SendCommand(TComportDriverThread &port, const QByteArray &command)
{
    refuseGuiThread("SendCommand");
    QByteArray collected;
    QByteArray chunk;
    int reads = 0;
    if (command.size() == 1 && command.at(0) == '\0') {
        linkSleep(waits::NulDrain);
        port.ReadPending(chunk);
    }
    port.WriteBytes(command.constData(), static_cast<int>(command.size()));
    for (;;) {
        if (hasLineEnd(chunk))
            break;
        ++reads;
        port.ReadPending(chunk);
        collected.append(chunk);
        // A shutdown cuts the exchange short after the read under way.
        if (reads >= kMaxReads || linkStopping())
            break;
        linkSleep(waits::ReadRetry);
    }
    if (collected.isEmpty())
        collected = absentReply();
    const auto cr = collected.indexOf('\r');
    if (cr >= 0)
        collected.remove(cr, 1);
    const auto lf = collected.indexOf('\n');
    if (lf >= 0)
        collected.remove(lf, 1);
    return collected;
}

void ClearInput(TComportDriverThread &port)
{
    refuseGuiThread("ClearInput");
    linkSleep(waits::ClearInput);
    QByteArray discarded;
    port.ReadPending(discarded);
}

} // namespace kestrel
