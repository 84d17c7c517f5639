// Stores readings into a day history without end, as the program does, for a test to kill at a
// random moment. Each reading is printed ("ddMMyy row column text") once it is stored: after it
// reached the table, or with "writer" once the file writer has written it to the journal.
//
//   kestrel-crash-writer DIR START_ISO_DATETIME [writer]

#include "common/Clock.h"
#include "records/DayHistory.h"

#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace kestrel;

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    const QDateTime start = QDateTime::fromString(QString::fromLatin1(argv[2]), Qt::ISODate);
    ManualClock clock(start);
    std::unique_ptr<FileWriter> writer;
    if (argc == 4)
        writer = std::make_unique<FileWriter>();
    DayHistory history(QString::fromLocal8Bit(argv[1]), clock, writer.get());
    history.startUp();
    for (long n = 0;; ++n) {
        const QDateTime now = clock.now();
        const int column = 1 + static_cast<int>(n % 3);
        const QString text = QString::number(n);
        history.storeReading(column, now, text);
        const QByteArray line = now.date().toString(QStringLiteral("ddMMyy")).toLatin1() + ' ' +
                                QByteArray::number(CurrentSlot(now.time()) + 1) + ' ' +
                                QByteArray::number(column) + ' ' + text.toLatin1() + '\n';
        const auto print = [line] {
            if (::write(STDOUT_FILENO, line.constData(), static_cast<size_t>(line.size())) != line.size())
                ::_exit(1);
        };
        if (writer) {
            writer->post(print); // after the journal's line: the writer runs its jobs in order
            // Paced like polling (a reading every few milliseconds at most), so the queue stays short.
            if (n % 64 == 63)
                ::usleep(1000);
        } else {
            print();
        }
        history.maybeSavePeriodically(now);
        if (column == 3)
            clock.advanceSeconds(15);
    }
}
