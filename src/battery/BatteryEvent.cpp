/*
 * Turns battery events into lines of battery.csv and reads such lines back. formatBatteryLine
 * writes one event, while parseBatteryCsv cuts the bytes into lines and hands each to parseLine,
 * which fills an event or refuses the line. Both directions rest on one table of kind words and
 * one fixed column order, so a new column has to go into the header, the formatter, the field
 * count and the parser together. No state is kept between calls.
 */
#include "battery/BatteryEvent.h"

#include <cmath>

namespace kestrel {
namespace {

constexpr int kFieldCount = 12;

struct KindName
{
    BatteryEventKind kind;
    const char *name;
};

// These words stand in files already written: change one, and older lines that carry it no longer
// parse and count as damaged.
constexpr KindName kKindNames[] = {
    {BatteryEventKind::Outage, "outage"},
    {BatteryEventKind::SimulatedFailure, "simulated_failure"},
    {BatteryEventKind::SelfTest, "self_test"},
    {BatteryEventKind::Calibration, "calibration"},
    {BatteryEventKind::SelfTestResult, "self_test_result"},
    {BatteryEventKind::BatteryDate, "battery_date"},
    {BatteryEventKind::ForecastNotice, "forecast_notice"},
};

// An unknown or non-finite value becomes an empty field, which readNumber turns back into "no
// value".
QByteArray numberField(const std::optional<double> &value, int decimals)
{
    if (!value || !std::isfinite(*value))
        return {};
    double v = *value;
    // Anything that would round to zero is made a plain zero: with 2 decimals the bound is 0.005,
    // so -0.004 is written as "0.00".
    if (std::abs(v) < 0.5 * std::pow(10.0, -decimals))
        v = 0; // no "-0.00"
    return QByteArray::number(v, 'f', decimals);
}

// A text field holds no separator, quote or line end.
QByteArray textField(const QString &text)
{
    // The parser knows no quoting, so a comma kept here would shift the columns after it.
    // Comparing byte by byte is sound because the bytes of a multi-byte UTF-8 character are never
    // ASCII.
    QByteArray out;
    for (const char c : text.trimmed().toUtf8()) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n')
            out += ' ';
        else
            out += c;
    }
    return out.trimmed();
}

// Returns false only for a field that is not a finite number; an empty one succeeds and clears the
// value. Text such as "nan" or "inf" is refused too.
bool readNumber(QByteArrayView field, std::optional<double> &value)
{
    if (field.isEmpty()) {
        value.reset();
        return true;
    }
    bool ok = false;
    const double v = field.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

std::vector<QByteArrayView> splitFields(QByteArrayView line)
{
    std::vector<QByteArrayView> fields;
    qsizetype start = 0;
    // The index runs one past the last byte so that the final field is pushed as well, even when
    // empty: "a," gives two fields and an empty line gives one.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ',') {
            fields.push_back(line.sliced(start, i - start));
            start = i + 1;
        }
    }
    return fields;
}

bool parseLine(QByteArrayView line, BatteryEvent &event)
{
    const std::vector<QByteArrayView> fields = splitFields(line);
    if (fields.size() != static_cast<std::size_t>(kFieldCount))
        return false;
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODate);
    const std::optional<BatteryEventKind> kind = batteryEventKindFromName(fields[1]);
    if (!time.isValid() || !kind)
        return false;
    // From here the event is filled step by step, so after a false return it may be half filled
    // and must not be used.
    event = BatteryEvent{};
    event.time = time.toLocalTime();
    event.kind = *kind;
    // The order here is the column order of fields 2 to 9; it has to match the header and
    // formatBatteryLine.
    std::optional<double> *numbers[] = {&event.minutes,   &event.load,         &event.chargeStart,
                                        &event.chargeEnd, &event.voltageStart, &event.voltageEnd,
                                        &event.sag,       &event.temperature};
    for (int i = 0; i < 8; ++i) {
        if (!readNumber(fields[2 + i], *numbers[i]))
            return false;
    }
    event.selfTest = QString::fromUtf8(fields[10]).trimmed();
    if (!fields[11].isEmpty()) {
        event.batteryDate = QDate::fromString(QString::fromLatin1(fields[11]), Qt::ISODate);
        if (!event.batteryDate.isValid())
            return false;
    }
    if (event.kind == BatteryEventKind::BatteryDate && !event.batteryDate.isValid())
        return false;
    // A discharge without its minutes, or with negative ones, is refused; the other kinds may
    // leave them empty.
    if (isDischarge(event.kind) && (event.minutes.value_or(0) < 0 || !event.minutes))
        return false;
    return true;
}

} // namespace

bool isDischarge(BatteryEventKind kind)
{
    return kind == BatteryEventKind::Outage || kind == BatteryEventKind::SimulatedFailure ||
           kind == BatteryEventKind::SelfTest || kind == BatteryEventKind::Calibration;
}

// A kind absent from the table would come out as "outage", so each new kind needs its row there.
const char *batteryEventKindName(BatteryEventKind kind)
{
    for (const KindName &k : kKindNames) {
        if (k.kind == kind)
            return k.name;
    }
    return "outage";
}

std::optional<BatteryEventKind> batteryEventKindFromName(QByteArrayView name)
{
    for (const KindName &k : kKindNames) {
        if (name == k.name)
            return k.kind;
    }
    return std::nullopt;
}

bool isFailedSelfTest(const QString &result)
{
    return result.trimmed().compare(QLatin1String("BT"), Qt::CaseInsensitive) == 0;
}

QByteArray batteryCsvHeader()
{
    return "time,kind,minutes,load_percent,charge_start_percent,charge_end_percent,voltage_start,"
           "voltage_end,sag_volts,temperature_celsius,self_test,battery_date\n";
}

QByteArray formatBatteryLine(const BatteryEvent &event)
{
    // Qt's ISO format leaves the offset out for a plain local time. Fixing the offset first makes
    // it print, as in "+03:00", so the moment can be read back in another time zone.
    const QDateTime t = event.time.toOffsetFromUtc(event.time.offsetFromUtc());
    QByteArray line = t.toString(Qt::ISODate).toLatin1();
    line += ',';
    line += batteryEventKindName(event.kind);
    line += ',' + numberField(event.minutes, 2);
    line += ',' + numberField(event.load, 1);
    line += ',' + numberField(event.chargeStart, 1);
    line += ',' + numberField(event.chargeEnd, 1);
    line += ',' + numberField(event.voltageStart, 2);
    line += ',' + numberField(event.voltageEnd, 2);
    line += ',' + numberField(event.sag, 2);
    line += ',' + numberField(event.temperature, 1);
    line += ',' + textField(event.selfTest);
    line += ',';
    if (event.batteryDate.isValid())
        line += event.batteryDate.toString(Qt::ISODate).toLatin1();
    line += '\n';
    return line;
}

BatteryCsv parseBatteryCsv(QByteArrayView bytes)
{
    BatteryCsv csv;
    // Lines are compared without their LF, so the header drops its own.
    const QByteArray header = batteryCsvHeader().chopped(1);
    qsizetype pos = 0;
    int number = 0;
    while (pos < bytes.size()) {
        qsizetype end = bytes.sliced(pos).indexOf('\n');
        const bool torn = end < 0; // no line end: the last append was cut short
        end = torn ? bytes.size() : pos + end;
        QByteArrayView line = bytes.sliced(pos, end - pos);
        // After a torn line this lands past the end, which finishes the loop.
        pos = end + 1;
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        // A torn line is not accepted as a header even when its text matches, so it is counted
        // below; a torn line of blanks is ignored.
        if (line.trimmed().isEmpty() || (!torn && line == header))
            continue;
        BatteryEvent event;
        // Bytes that are not UTF-8 (an edit saved in Windows-1251, say) would read as replacement
        // characters where a result or a number belongs: the line is damaged, not a different event.
        if (!torn && line.isValidUtf8() && parseLine(line, event)) {
            csv.events.push_back(std::move(event));
            continue;
        }
        ++csv.damagedLines;
        if (csv.firstDamagedLine == 0)
            csv.firstDamagedLine = number;
    }
    return csv;
}

} // namespace kestrel
