/*
 * Turns the text cells of a day grid into chart points. chartRuns walks the rows below the header,
 * has labelHours parse column 0 and readingValue the chosen column, and closes the current run
 * where either refuses. Both parsers write their result only on success.
 */
#include "records/DayChartData.h"

#include <cmath>

namespace kestrel {
namespace {

// Reads s[at] and s[at + 1] unchecked, so the caller must test the length first, as labelHours
// does.
bool twoDigits(QStringView s, int at, int *value)
{
    const QChar a = s[at], b = s[at + 1];
    // isDigit() also accepts digits of other scripts; the upper bound leaves just 0 to 9.
    if (!a.isDigit() || !b.isDigit() || a.unicode() > '9' || b.unicode() > '9')
        return false;
    *value = (a.unicode() - '0') * 10 + (b.unicode() - '0');
    return true;
}

} // namespace

bool labelHours(QStringView label, double *hours)
{
    int h = 0, m = 0, s = 0;
    if (label.size() != 8 || label[2] != QLatin1Char(':') || label[5] != QLatin1Char(':') ||
        !twoDigits(label, 0, &h) || !twoDigits(label, 3, &m) || !twoDigits(label, 6, &s))
        return false;
    *hours = h + m / 60.0 + s / 3600.0;
    return true;
}

bool readingValue(QStringView text, double *value)
{
    const QStringView t = text.trimmed();
    if (t.isEmpty())
        return false;
    QString normal = t.toString();
    normal.replace(QLatin1Char(','), QLatin1Char('.'));
    for (QChar c : normal) {
        if (!(c.isDigit() && c.unicode() <= '9') && c != QLatin1Char('.') && c != QLatin1Char('-') &&
            c != QLatin1Char('+'))
            return false;
    }
    bool ok = false;
    const double v = normal.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

std::vector<ChartRun> chartRuns(const DayGrid &grid, int column)
{
    std::vector<ChartRun> runs;
    ChartRun run;
    for (int r = 1; r < grid.rowCount(); ++r) {
        double x = 0, y = 0;
        if (labelHours(grid.cell(0, r), &x) && readingValue(grid.cell(column, r), &y)) {
            run.emplace_back(x, y);
            continue;
        }
        if (!run.empty())
            runs.push_back(std::move(run));
        // A moved-from vector has no guaranteed content, so the next run starts from a fresh one.
        run = {};
    }
    if (!run.empty())
        runs.push_back(std::move(run));
    return runs;
}

} // namespace kestrel
