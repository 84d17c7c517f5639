// The files the power-down reads back: lastport.ini, shutdown.ini, the system's login records
// and server.ini's [shutdown] section. Any bytes give a value or nothing; a value reads back the
// same once written; a section's entries stand on lines the text has, with keys in lower case.
#include "FuzzCheck.h"
#include "power/HookSettings.h"
#include "power/LastPort.h"
#include "power/ShutdownRecord.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace kestrel::power;
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));
    if (const auto port = parseLastPort(bytes)) {
        FUZZ_CHECK(port->device.startsWith(QLatin1Char('/')));
        FUZZ_CHECK(parseLastPort(formatLastPort(*port)) == port);
    }
    if (const auto record = parseShutdownRecord(bytes)) {
        FUZZ_CHECK(record->forcedAt.isValid());
        // Seconds are what the file keeps.
        ShutdownRecord whole = *record;
        whole.forcedAt = whole.forcedAt.addMSecs(-whole.forcedAt.time().msec());
        FUZZ_CHECK(parseShutdownRecord(formatShutdownRecord(whole)) == whole);
    }
    const QDateTime after = QDateTime::fromSecsSinceEpoch(1'000'000'000, Qt::UTC);
    if (const auto end = systemShutdownIn(bytes, after, std::chrono::seconds(3600)))
        FUZZ_CHECK(*end >= after && after.secsTo(*end) <= 3600);
    const qsizetype lines = bytes.count('\n') + 1;
    for (const ShutdownEntry &entry : parseShutdownSection(bytes)) {
        FUZZ_CHECK(entry.line >= 1 && entry.line <= lines);
        FUZZ_CHECK(entry.key == entry.key.toLower());
    }
    return 0;
}
