#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace kestrel {

// What battery.csv records, one line each.
enum class BatteryEventKind {
    Outage,           // the mains failed: the unit ran on its battery
    SimulatedFailure, // a discharge with the mains present ("U", or a test whose result never came)
    SelfTest,         // the discharge of a battery self-test, with its result
    Calibration,      // a run-time calibration ("D")
    SelfTestResult,   // a self-test result that belongs to no recorded discharge
    BatteryDate,      // the battery's date ("x") as first seen, or changed
    ForecastNotice,   // the replacement forecast came within 60 days and the user was told
};

// One event. A discharge fills the readings it had; the others leave them empty.
struct BatteryEvent
{
    QDateTime time; // the start of a discharge; when anything else happened
    BatteryEventKind kind = BatteryEventKind::Outage;
    std::optional<double> minutes;      // time on battery
    std::optional<double> load;         // mean load while on battery, %
    std::optional<double> chargeStart;  // %
    std::optional<double> chargeEnd;    // %
    std::optional<double> voltageStart; // the battery voltage just before the discharge, V
    std::optional<double> voltageEnd;   // the last battery voltage on battery, V
    std::optional<double> sag;          // voltageStart minus the first reading on battery (within 30 s), V
    std::optional<double> temperature;  // internal temperature, °C
    QString selfTest;                   // the unit's result code ("OK", "BT", "NG", "NO")
    QDate batteryDate;                  // BatteryDate: the date

    bool operator==(const BatteryEvent &) const = default;
};

bool isDischarge(BatteryEventKind kind);

// The kind's word in the file ("outage", "simulated_failure", "self_test", "calibration",
// "self_test_result", "battery_date", "forecast_notice") and back.
const char *batteryEventKindName(BatteryEventKind kind);
std::optional<BatteryEventKind> batteryEventKindFromName(QByteArrayView name);

// A self-test result that says the battery failed its test.
bool isFailedSelfTest(const QString &result);

// The header line of battery.csv, with its LF.
QByteArray batteryCsvHeader();

// One line (UTF-8, comma-separated, LF-ended): the time in ISO 8601 with its UTC offset, the kind,
// then the readings with a full stop as the decimal mark, empty where unknown.
QByteArray formatBatteryLine(const BatteryEvent &event);

struct BatteryCsv
{
    std::vector<BatteryEvent> events; // in file order
    int damagedLines = 0;             // lines that were not events (a torn last line counts)
    int firstDamagedLine = 0;         // 1-based line number of the first one, 0 when none
};

// The events of a battery.csv's bytes. The header line is skipped wherever it stands (a file
// appended to after a restart may carry one again); CR LF and LF both end a line; blank lines
// are ignored; a line that does not parse (other than the header's twelve fields, a field that is
// not what its column holds, bytes that are not UTF-8) is counted and skipped.
BatteryCsv parseBatteryCsv(QByteArrayView bytes);

} // namespace kestrel
