#pragma once

#include "records/DayGrid.h"

#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QStringView>
#include <array>
#include <optional>
#include <vector>

namespace kestrel {

// How fast a battery ages at `celsius` against 25 °C: 2^((T - 25) / theta). A VRLA battery's
// life halves for every theta degrees above 25 °C.
double ageingFactor(double celsius, double theta);

// A temperature reading of a day table cell ("036.4", "27,5"); nothing for an empty cell, "NA",
// anything that is not a plain number, a value outside -40..100 °C, and exactly 0 (the reading of
// a sensor bridged for a calibration).
std::optional<double> temperatureReading(QStringView text);
std::optional<double> temperatureReading(QByteArrayView text);

// The temperatures of one day as the passport needs them.
struct DayTemperature
{
    QDate day;
    int marks = 0;         // 15-second marks with a temperature reading
    double factorSum = 0;  // sum of ageingFactor over those marks
    double celsiusSum = 0; // sum of the readings

    void add(double celsius, double theta);
    double meanFactor() const { return marks > 0 ? factorSum / marks : 0.0; }
    double meanCelsius() const { return marks > 0 ? celsiusSum / marks : 0.0; }
    bool operator==(const DayTemperature &) const = default;
};

// The temperature column of a day table.
DayTemperature dayTemperatures(const DayGrid &grid, const QDate &day, double theta);
// The same from a day file's bytes, reading only that column; nothing when the file is not a
// day table (its first two lines are not 4 and 5762).
std::optional<DayTemperature> scanDayTemperatures(QByteArrayView bytes, const QDate &day, double theta);

// The mean temperatures the estimate falls back on: of a month of a year, of a calendar month
// over every year, of everything.
class MonthTemperatures
{
public:
    explicit MonthTemperatures(const std::vector<DayTemperature> &days);
    // The mean of the day's month; of that calendar month in other years when the month has no
    // readings; of every reading when that month never had any; 25 °C without any readings.
    double meanFor(const QDate &day) const;
    bool any() const { return m_allMarks > 0; }

private:
    struct Sum
    {
        double celsius = 0;
        qint64 marks = 0;
    };
    std::vector<std::pair<int, Sum>> m_months; // by year * 12 + month - 1
    std::array<Sum, 12> m_calendar{};
    double m_allCelsius = 0;
    qint64 m_allMarks = 0;
};

struct ThermalAge
{
    double seconds = 0;         // equivalent time at 25 °C since the battery's date
    double calendarSeconds = 0; // the time itself
    int measuredDays = 0;       // days counted from their readings
    int estimatedDays = 0;      // days without readings, counted at their month's mean temperature
    double temperatureDays = 0; // the readings since the battery's date, in days of 5760 marks
    QDate firstMeasured;        // the first day with readings since the battery's date
    // The age at the end of each day since the battery's date (today: now), for the chart.
    std::vector<std::pair<QDate, double>> daily;
};

// Sums, from the start of `from` to `now`, 15 s x ageingFactor for every 15-second mark. A day
// with readings counts 86400 s x the mean factor of its readings (its marks without a reading at
// that mean); today only up to `now`. A day without any counts at its month's mean temperature.
// `days` may hold any days in any order (one entry a day), also before `from`: they give the
// month means.
ThermalAge thermalAge(const std::vector<DayTemperature> &days, const QDate &from, const QDateTime &now,
                      double theta);

} // namespace kestrel
