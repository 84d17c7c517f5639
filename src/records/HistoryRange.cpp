#include "records/HistoryRange.h"

#include <QtGlobal>

namespace kestrel {
namespace {

// A leading run of blanks, then one or more digits and nothing else.
bool readGroup(QStringView group, int &value)
{
    qsizetype i = 0;
    while (i < group.size() && group[i] == QLatin1Char(' '))
        ++i;
    if (i == group.size())
        return false;
    int v = 0;
    for (; i < group.size(); ++i) {
        const QChar c = group[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        v = v * 10 + (c.unicode() - '0');
    }
    value = v;
    return true;
}

} // namespace

RangeTime parseRangeTime(QStringView text)
{
    static constexpr int kFactors[] = {3600, 60, 1};
    RangeTime result;
    int total = 0;
    for (int g = 0; g < 3; ++g) {
        const qsizetype from = g * 3;
        const QStringView group =
            from < text.size() ? text.mid(from, qMin<qsizetype>(2, text.size() - from)) : QStringView();
        int value = 0;
        // A group cut short by the end of the text has an empty position too.
        if (group.size() != 2 || !readGroup(group, value)) {
            result.error = QStringLiteral("Ошибка преобразования: «%1» не является целым числом")
                               .arg(group.toString().leftJustified(2, QLatin1Char(' ')));
            return result;
        }
        total += value * kFactors[g];
    }
    result.ok = true;
    result.seconds = total;
    return result;
}

int rangeRow(int seconds)
{
    return (seconds + kSlotSeconds) / kSlotSeconds;
}

void copyRange(const DayGrid &source, int startRow, int endRow, DayGrid &target)
{
    const int rows = qMax(endRow - startRow + 2, 1);
    target.resize(kDayColumns, rows);
    for (int r = startRow; r <= endRow; ++r) {
        // DayGrid::cell reads empty text past the source's last row.
        for (int c = 0; c < kDayColumns; ++c)
            target.setCell(c, r - startRow + 1, source.cell(c, r));
    }
}

} // namespace kestrel
