// The readings journal: every entry read is a cell of the day table and reads back the same.
#include "FuzzCheck.h"
#include "records/DayGrid.h"
#include "records/ReadingJournal.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto entries = kestrel::parseJournal(QByteArrayView(data, static_cast<qsizetype>(size)));
    for (const kestrel::JournalEntry &e : entries) {
        FUZZ_CHECK(e.date.isValid());
        FUZZ_CHECK(e.row >= 1 && e.row < kestrel::kDayRows && e.column >= 1 &&
                   e.column < kestrel::kDayColumns);
        const QByteArray line = kestrel::formatJournalLine(e);
        const auto back = kestrel::parseJournal(line);
        FUZZ_CHECK(back.size() == 1);
        FUZZ_CHECK(kestrel::formatJournalLine(back.front()) == line);
    }
    return 0;
}
