// Writes made-up day files for the demo, never over one that is there:
//   kestrel-demoday FOLDER          yesterday's day, so the history page has another day to show
//   kestrel-demoday --year FOLDER   the last 365 days and, unless FOLDER has one, a battery.csv with
//                                   that year's outages, so the battery page has a history to show
//                                   (for a simulated unit started with --battery-age 12)
#include "DemoDay.h"

#include "DemoYear.h"
#include "battery/BatteryLog.h"
#include "records/DayFile.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

namespace {

int writeYear(const QString &folder)
{
    const QDate today = QDate::currentDate();
    int written = 0;
    int failed = 0;
    const kestrel::tools::DemoYear year =
        kestrel::tools::demoYear(today, 12, [&](const QDate &day, const kestrel::DayGrid &grid) {
            const QString path = QDir(folder).filePath(kestrel::dayFileName(day));
            if (QFileInfo::exists(path))
                return;
            QString error;
            if (kestrel::SaveDay(path, grid, &error)) {
                ++written;
            } else if (failed++ == 0) {
                std::fprintf(stderr, "kestrel-demoday: %s: %s\n", qPrintable(path), qPrintable(error));
            }
        });
    std::printf("kestrel-demoday: wrote %d day files (a made-up year)\n", written);
    const QString csv = QDir(folder).filePath(QString::fromLatin1(kestrel::BatteryLog::kFileName));
    if (!QFileInfo::exists(csv)) {
        kestrel::BatteryLog log(csv);
        for (const kestrel::BatteryEvent &e : year.events) {
            QString error;
            if (!log.append(e, &error)) {
                std::fprintf(stderr, "kestrel-demoday: %s: %s\n", qPrintable(csv), qPrintable(error));
                return 1;
            }
        }
        std::printf("kestrel-demoday: wrote %s (%zu events of that year)\n", qPrintable(csv),
                    year.events.size());
    }
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const bool wholeYear = argc > 1 && std::strcmp(argv[1], "--year") == 0;
    const int folderArg = wholeYear ? 2 : 1;
    const QString folder = argc > folderArg ? QString::fromLocal8Bit(argv[folderArg]) : QStringLiteral(".");
    if (wholeYear)
        return writeYear(folder);
    const QString name = kestrel::dayFileName(QDate::currentDate().addDays(-1));
    const QString path = QDir(folder).filePath(name);
    if (QFileInfo::exists(path))
        return 0;
    QString error;
    if (!kestrel::SaveDay(path, kestrel::tools::demoDay(), &error)) {
        std::fprintf(stderr, "kestrel-demoday: %s: %s\n", qPrintable(path), qPrintable(error));
        return 1;
    }
    std::printf("kestrel-demoday: wrote %s (a made-up day for the history page)\n", qPrintable(path));
    return 0;
}
