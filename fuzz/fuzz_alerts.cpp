// Alert scanning of replies and of drained input.
#include "FuzzCheck.h"
#include "common/Cp1251.h"
#include "protocol/AlertTable.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));
    const kestrel::AlertSplit split = kestrel::splitAlerts(kestrel::fromCp1251(bytes));
    for (const QChar c : split.rest)
        FUZZ_CHECK(c.unicode() > 0x7F || !kestrel::isAlertChar(static_cast<char>(c.unicode())));
    for (const char c : split.alerts)
        FUZZ_CHECK(kestrel::isAlertChar(c) && !kestrel::alertText(c).isEmpty());
    const auto last = kestrel::lastAlert(bytes);
    FUZZ_CHECK(!last || kestrel::isAlertChar(*last));
    // The alerts no late reply can have sent: alert characters of the input, each, in order,
    // the same whether the input is taken whole or in two pieces.
    const QByteArray unasked = kestrel::unaskedAlerts(bytes);
    for (const char c : unasked)
        FUZZ_CHECK(kestrel::isAlertChar(c));
    FUZZ_CHECK(unasked.size() <= static_cast<qsizetype>(split.alerts.size()));
    kestrel::UnaskedAlerts pieces;
    const qsizetype half = bytes.size() / 2;
    FUZZ_CHECK(pieces.take(bytes.first(half)) + pieces.take(bytes.sliced(half)) == unasked);
    return 0;
}
