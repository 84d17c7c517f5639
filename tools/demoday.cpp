// Writes a made-up day file for yesterday into a folder, unless one is there already, so the
// demo's history page has another day to show: kestrel-demoday FOLDER
#include "DemoDay.h"

#include "records/DayFile.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char **argv)
{
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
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
