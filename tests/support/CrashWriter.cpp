// Stores readings into a day history without end, as the program does, for a test to kill at a
// random moment. Each reading is printed ("ddMMyy row column text") after it reached the table.
//
//   kestrel-crash-writer DIR START_ISO_DATETIME

#include "common/Clock.h"
#include "records/DayHistory.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

using namespace kestrel;

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const QDateTime start = QDateTime::fromString(QString::fromLatin1(argv[2]), Qt::ISODate);
    ManualClock clock(start);
    DayHistory history(QString::fromLocal8Bit(argv[1]), clock);
    history.startUp();
    for (long n = 0;; ++n) {
        const QDateTime now = clock.now();
        const int column = 1 + static_cast<int>(n % 3);
        const QString text = QString::number(n);
        history.storeReading(column, now, text);
        const QByteArray line = now.date().toString(QStringLiteral("ddMMyy")).toLatin1() + ' ' +
                                QByteArray::number(CurrentSlot(now.time()) + 1) + ' ' +
                                QByteArray::number(column) + ' ' + text.toLatin1() + '\n';
        if (::write(STDOUT_FILENO, line.constData(), static_cast<size_t>(line.size())) != line.size())
            return 1;
        history.maybeSavePeriodically(now);
        if (column == 3)
            clock.advanceSeconds(15);
    }
}
