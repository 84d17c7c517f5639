/*
 * Turns a directory of day files into one temperature sum per day, in date order. The name is
 * decoded to a date before anything is opened, so a name that is no date, or the excluded day,
 * costs no file access. The other files are size-checked, mapped and handed to
 * scanDayTemperatures, whose empty answer drops the file. The stop flag is looked at before each
 * file, so an early stop returns the days read so far, still sorted.
 */
#include "battery/DayTemperatureScan.h"

#include "records/DayFile.h"

#include <QDir>
#include <QFile>
#include <algorithm>

namespace kestrel {

QDate dayOfDayFileName(const QString &name)
{
    if (name.size() != 6)
        return {};
    for (const QChar c : name) {
        if (!c.isDigit())
            return {};
    }
    const int day = name.mid(0, 2).toInt();
    const int month = name.mid(2, 2).toInt();
    const int year = 2000 + name.mid(4, 2).toInt();
    // The constructor accepts any numbers: 310224 gives 31 February, which is not valid and is
    // refused, while 290224 passes.
    const QDate date(year, month, day);
    return date.isValid() ? date : QDate();
}

std::vector<DayTemperature> scanDayFiles(const QString &directory, double theta, const QDate &except,
                                         const std::atomic<bool> *stop)
{
    std::vector<DayTemperature> days;
    const QDir dir(directory);
    const QStringList names = dir.entryList({QStringLiteral("[0-9][0-9][0-9][0-9][0-9][0-9]")}, QDir::Files);
    days.reserve(static_cast<std::size_t>(names.size()));
    for (const QString &name : names) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            break;
        const QDate day = dayOfDayFileName(name);
        if (!day.isValid() || day == except)
            continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxDayFileBytes)
            continue;
        // Mapped rather than copied: only one column of the file is read.
        const qint64 size = file.size();
        // An empty file is not mapped; for it and for a failed mapping the bytes are read instead.
        const uchar *mapped = size > 0 ? file.map(0, size) : nullptr;
        const QByteArray copy = mapped == nullptr ? file.readAll() : QByteArray();
        const QByteArrayView bytes = mapped != nullptr
                                         ? QByteArrayView(reinterpret_cast<const char *>(mapped), size)
                                         : QByteArrayView(copy);
        if (std::optional<DayTemperature> t = scanDayTemperatures(bytes, day, theta))
            days.push_back(*t);
    }
    // Names start with the day of the month, so 010226 lists before 310126 although it is the
    // later date.
    std::sort(days.begin(), days.end(),
              [](const DayTemperature &a, const DayTemperature &b) { return a.day < b.day; });
    return days;
}

} // namespace kestrel
