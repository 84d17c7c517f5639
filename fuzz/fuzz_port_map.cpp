// "comports.ini": any text gives four device names.
#include "FuzzCheck.h"
#include "link/PortMap.h"

#include <QStringList>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QStringList warnings;
    const kestrel::PortMap map = kestrel::PortMap::fromText(
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)), &warnings);
    // Each index below kPorts is asked for, even after empty or malformed text; the paths are
    // dropped, so only a crash or sanitizer report fails.
    for (int i = 0; i < kestrel::PortMap::kPorts; ++i)
        map.devicePath(i);
    return 0;
}
