// HexToInt and the register texts on any reply text: a value is always one byte, and a value
// read back from its own two digits is the same value.
#include "FuzzCheck.h"
#include "common/Cp1251.h"
#include "protocol/EditRules.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = kestrel::fromCp1251(QByteArrayView(data, static_cast<qsizetype>(size)));
    const std::optional<int> value = kestrel::HexToInt(text);
    if (value) {
        FUZZ_CHECK(*value >= 0 && *value <= 0xFF);
        FUZZ_CHECK(kestrel::HexToInt(kestrel::hexByteText(*value)) == value);
    }
    const QString target = kestrel::registerTargetText(text);
    FUZZ_CHECK(kestrel::HexToInt(target).has_value() == value.has_value());
    return 0;
}
