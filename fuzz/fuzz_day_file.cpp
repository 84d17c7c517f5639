// LoadDay on any file contents; what it loads, written out in the day-file format, reads back
// unchanged. (Written plainly: SaveDay's sync to the disk would make each run take milliseconds.)
#include "FuzzCheck.h"
#include "records/DayFile.h"

#include <QFile>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace {

QString scratchPath(const char *what)
{
    return QStringLiteral("/tmp/kestrel-fuzz-day-%1-%2").arg(::getpid()).arg(QLatin1String(what));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QString input = scratchPath("in");
    static const QString output = scratchPath("out");
    {
        QFile f(input);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    kestrel::DayGrid grid(0, 0);
    if (kestrel::LoadDay(input, grid) != kestrel::LoadStatus::Ok)
        return 0;
    const QByteArray formatted = kestrel::formatDay(grid);
    {
        QFile f(output);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(formatted) != formatted.size())
            return 0;
    }
    kestrel::DayGrid again(0, 0);
    FUZZ_CHECK(kestrel::LoadDay(output, again) == kestrel::LoadStatus::Ok);
    FUZZ_CHECK(kestrel::formatDay(again) == formatted);
    return 0;
}
