// The terminal's key rules on any typed text: a key sends one byte at the most, and the byte's
// display form is never empty.
#include "FuzzCheck.h"
#include "protocol/TerminalKeys.h"

#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (const std::optional<unsigned char> byte = kestrel::terminalKeyByte(text)) {
        FUZZ_CHECK(text.size() == 1);
        FUZZ_CHECK(!kestrel::terminalKeyForm(*byte).isEmpty());
    }
    for (std::size_t i = 0; i < size; ++i)
        FUZZ_CHECK(!kestrel::terminalKeyForm(data[i]).isEmpty());
    return 0;
}
