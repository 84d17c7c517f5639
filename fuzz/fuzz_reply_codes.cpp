// Reply decoding: the first byte is the command, the rest the reply. Decoding is idempotent.
#include "FuzzCheck.h"
#include "common/Cp1251.h"
#include "protocol/ReplyCodes.h"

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
    return 0;
}
