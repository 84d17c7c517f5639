// Reply decoding: the first byte is the command, the rest the reply. Decoding is idempotent.
#include "FuzzCheck.h"
#include "common/Cp1251.h"
#include "protocol/ReplyCodes.h"
#include "protocol/ReplyValidity.h"
#include "unit/UnitState.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char command = static_cast<char>(data[0]);
    const QString reply = kestrel::fromCp1251(QByteArrayView(data + 1, static_cast<qsizetype>(size - 1)));
    const QString once = kestrel::decodeReplyText(command, reply);
    FUZZ_CHECK(!once.isEmpty());
    FUZZ_CHECK(kestrel::decodeReplyText(command, once) == once);
    kestrel::readingColumn(command);
    // Whatever the unit sends, only a value of its command's kind is ever a number.
    const kestrel::ReplyKind kind = kestrel::classifyReply(command, reply);
    if (kestrel::isNumberCommand(command) && kind == kestrel::ReplyKind::Value)
        FUZZ_CHECK(kestrel::isNumberReply(reply));
    kestrel::UnitSnapshot unit;
    unit.replies[command] = kestrel::UnitReading{reply, reply, {}, kind == kestrel::ReplyKind::Value};
    FUZZ_CHECK(!unit.number(command) || kind == kestrel::ReplyKind::Value);
    return 0;
}
