// The simulated unit's control socket: any line is a request or nothing, and a line too long is
// never one.
#include "FuzzCheck.h"
#include "sim/ControlLine.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView line(data, static_cast<qsizetype>(size));
    const auto request = kestrel::sim::parseControlLine(line);
    FUZZ_CHECK(!request || line.size() < kestrel::sim::kControlLineMax);
    return 0;
}
