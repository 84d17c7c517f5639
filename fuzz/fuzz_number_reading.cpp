// StrToValue and the tray figure on any reply text.
#include "FuzzCheck.h"
#include "common/Cp1251.h"
#include "protocol/NumberReading.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = kestrel::fromCp1251(QByteArrayView(data, static_cast<qsizetype>(size)));
    const double value = kestrel::StrToValue(text);
    // Even a run of digits too long for a double must not come out as infinity or NaN.
    FUZZ_CHECK(std::isfinite(value));
    // Both results are dropped: only a crash or a sanitizer report fails here.
    kestrel::roundHalfEven(value);
    kestrel::trayFigure(text);
    return 0;
}
