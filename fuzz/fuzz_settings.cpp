// The settings file "kestrel.ini": any bytes give valid choices, which read back the same.
#include "FuzzCheck.h"
#include "records/Settings.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const kestrel::SettingsValues v =
        kestrel::parseSettings(QByteArrayView(data, static_cast<qsizetype>(size)));
    FUZZ_CHECK(v.trayValue >= 1 && v.trayValue <= 3);
    const kestrel::SettingsValues back = kestrel::parseSettings(kestrel::formatSettings(v));
    FUZZ_CHECK(back.autoSave == v.autoSave && back.trayValue == v.trayValue);
    return 0;
}
