// The unit's list of permitted EEPROM values on any reply: every value kept is no longer than
// the reply and has no padding left, and a list never holds more than nine values.
#include "FuzzCheck.h"
#include "protocol/EepromChoices.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView reply(data, static_cast<qsizetype>(size));
    const char locale = size > 0 ? static_cast<char>(data[size - 1]) : 'D';
    for (const auto &[command, values] : kestrel::parseEepromChoices(reply, locale)) {
        (void)command;
        FUZZ_CHECK(!values.isEmpty() && values.size() <= 9);
        for (const QByteArray &v : values) {
            FUZZ_CHECK(v.size() <= 9 && v.size() < reply.size());
            FUZZ_CHECK(v == v.trimmed());
        }
    }
    return 0;
}
