/*
 * Turns the temperatures of the day tables into a thermal age: calendar time in which each day is
 * weighted by how fast a battery ages at its temperature. Cells are parsed into sums per day,
 * either from a grid in memory or straight from a file's bytes. thermalAge then walks every day
 * from the start date to now, taking the measured factor where there is one and an estimate from
 * the month means elsewhere. The same theta has to be used for the day sums and for thermalAge,
 * since the sums already contain it.
 */
#include "battery/ThermalAge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace kestrel {
namespace {

constexpr double kDaySeconds = 86400.0;
constexpr double kMarksPerDay = 5760.0;

// One parser for UTF-16 text and raw bytes, independent of the locale: it takes a point or a comma
// as the decimal mark. For "23,5" the whole part gives 23, the comma sets scale to 0.1 and the
// last digit adds 0.5. Any other character, a second mark included, makes the cell no reading.
template <typename Char> std::optional<double> readTemperature(const Char *begin, const Char *end)
{
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        --end;
    if (begin == end)
        return std::nullopt;
    bool negative = false;
    if (*begin == '-' || *begin == '+') {
        negative = *begin == '-';
        ++begin;
    }
    double value = 0;
    double scale = 0; // 0 before the decimal mark
    int digits = 0;
    for (const Char *p = begin; p < end; ++p) {
        const auto c = static_cast<char16_t>(*p);
        if (c >= '0' && c <= '9') {
            ++digits;
            if (scale == 0) {
                value = value * 10 + (c - '0');
            } else {
                value += (c - '0') * scale;
                scale /= 10;
            }
        } else if ((c == '.' || c == ',') && scale == 0) {
            scale = 0.1;
        } else {
            return std::nullopt;
        }
    }
    // A lone sign or mark has no digits; more than 8 digits is not taken as a temperature.
    if (digits == 0 || digits > 8)
        return std::nullopt;
    if (negative)
        value = -value;
    // Exactly 0 counts as no reading, as do values outside -40 to 100.
    if (value == 0.0 || value < -40.0 || value > 100.0)
        return std::nullopt;
    return value;
}

// The position after the next line end, or `end`.
const char *nextLine(const char *p, const char *end)
{
    const void *lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    return lf == nullptr ? end : static_cast<const char *>(lf) + 1;
}

QByteArrayView lineAt(const char *p, const char *end)
{
    const char *e = nextLine(p, end);
    const char *stop = e;
    if (stop > p && stop[-1] == '\n')
        --stop;
    return QByteArrayView(p, stop - p);
}

// Numbers the months without a gap across years: December 2024 is 24299 and January 2025 is 24300.
int monthKey(const QDate &d)
{
    return d.year() * 12 + d.month() - 1;
}

} // namespace

// The factor is 1 at 25 degrees and doubles with every theta degrees: with theta 10 it is 2 at 35
// and 0.5 at 15. theta must not be 0.
double ageingFactor(double celsius, double theta)
{
    return std::exp2((celsius - 25.0) / theta);
}

std::optional<double> temperatureReading(QStringView text)
{
    return readTemperature(text.utf16(), text.utf16() + text.size());
}

std::optional<double> temperatureReading(QByteArrayView text)
{
    return readTemperature(text.data(), text.data() + text.size());
}

void DayTemperature::add(double celsius, double theta)
{
    ++marks;
    // Factors are summed mark by mark because the curve is not straight: with theta 10, 15 and 35
    // degrees average to a factor of 1.25, while their mean of 25 would give 1.
    factorSum += ageingFactor(celsius, theta);
    celsiusSum += celsius;
}

DayTemperature dayTemperatures(const DayGrid &grid, const QDate &day, double theta)
{
    DayTemperature t;
    t.day = day;
    // Row 0 holds the header cell.
    for (int row = 1; row < grid.rowCount(); ++row) {
        if (const std::optional<double> c = temperatureReading(QStringView(grid.cell(2, row))))
            t.add(*c, theta);
    }
    return t;
}

// Reads the table from its bytes, one cell per line and column after column, without building a
// grid. The first two lines must match exactly or the file is no day table.
std::optional<DayTemperature> scanDayTemperatures(QByteArrayView bytes, const QDate &day, double theta)
{
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    if (lineAt(p, end).trimmed() != "4")
        return std::nullopt;
    p = nextLine(p, end);
    if (lineAt(p, end).trimmed() != "5762")
        return std::nullopt;
    p = nextLine(p, end);
    // Columns 0 and 1 and the header cell of column 2.
    for (int i = 0; i < 2 * kDayRows + 1 && p < end; ++i)
        p = nextLine(p, end);
    DayTemperature t;
    t.day = day;
    // A file cut short ends the loop early, and the day keeps the marks read up to there, possibly
    // none.
    for (int row = 1; row < kDayRows && p < end; ++row) {
        const char *e = nextLine(p, end);
        // Only the line feed is cut here; readTemperature drops a carriage return itself.
        if (const std::optional<double> c = readTemperature(p, e > p && e[-1] == '\n' ? e - 1 : e))
            t.add(*c, theta);
        p = e;
    }
    return t;
}

MonthTemperatures::MonthTemperatures(const std::vector<DayTemperature> &days)
{
    for (const DayTemperature &d : days) {
        // A day without marks adds nothing, and an invalid date has no month to index m_calendar
        // with.
        if (d.marks == 0 || !d.day.isValid())
            continue;
        const int key = monthKey(d.day);
        auto it =
            std::find_if(m_months.begin(), m_months.end(), [&](const auto &m) { return m.first == key; });
        if (it == m_months.end()) {
            m_months.push_back({key, Sum{}});
            it = std::prev(m_months.end());
        }
        it->second.celsius += d.celsiusSum;
        it->second.marks += d.marks;
        // The same month of all years together, for a month that has no marks of its own.
        m_calendar[d.day.month() - 1].celsius += d.celsiusSum;
        m_calendar[d.day.month() - 1].marks += d.marks;
        m_allCelsius += d.celsiusSum;
        m_allMarks += d.marks;
    }
}

// Falls back step by step: the month itself, the same calendar month of any year, all marks, and
// last 25 degrees, where the ageing factor is 1. The means are weighted by marks, so a day with
// few readings counts little. The date has to be valid, as its month is used as an index.
double MonthTemperatures::meanFor(const QDate &day) const
{
    const int key = monthKey(day);
    for (const auto &[k, sum] : m_months) {
        if (k == key && sum.marks > 0)
            return sum.celsius / static_cast<double>(sum.marks);
    }
    const Sum &calendar = m_calendar[day.month() - 1];
    if (calendar.marks > 0)
        return calendar.celsius / static_cast<double>(calendar.marks);
    if (m_allMarks > 0)
        return m_allCelsius / static_cast<double>(m_allMarks);
    return 25.0;
}

ThermalAge thermalAge(const std::vector<DayTemperature> &days, const QDate &from, const QDateTime &now,
                      double theta)
{
    ThermalAge age;
    const QDate today = now.date();
    if (!from.isValid() || from > today)
        return age;
    // Points into `days`, which outlives the map; for a date given twice the later entry is used.
    std::unordered_map<qint64, const DayTemperature *> byDay;
    byDay.reserve(days.size());
    for (const DayTemperature &d : days)
        byDay[d.day.toJulianDay()] = &d;
    const MonthTemperatures months(days);
    const qint64 count = from.daysTo(today) + 1;
    age.daily.reserve(static_cast<std::size_t>(count));
    for (QDate d = from; d <= today; d = d.addDays(1)) {
        // Today counts only up to now: at 06:00 it adds 21600 s instead of 86400 s.
        const double seconds = d == today ? static_cast<double>(QTime(0, 0).secsTo(now.time())) : kDaySeconds;
        const auto it = byDay.find(d.toJulianDay());
        const DayTemperature *t = it == byDay.end() ? nullptr : it->second;
        double factor = 0;
        if (t != nullptr && t->marks > 0) {
            factor = t->meanFactor();
            // The count is compared before it goes up, so this holds for the first measured day
            // only.
            if (age.measuredDays++ == 0)
                age.firstMeasured = d;
            // A day with 2880 marks adds half a day of temperature, though it counts as one
            // measured day.
            age.temperatureDays += t->marks / kMarksPerDay;
        } else {
            factor = ageingFactor(months.meanFor(d), theta);
            ++age.estimatedDays;
        }
        age.seconds += seconds * factor;
        age.calendarSeconds += seconds;
        // Each entry is the running total up to and including that day, not the day's own share.
        age.daily.emplace_back(d, age.seconds);
    }
    return age;
}

} // namespace kestrel
