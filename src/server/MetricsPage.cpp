/*
 * Turns one unit snapshot into the text of a Prometheus page, in a single pass from top to bottom.
 * The formatting helpers make bytes of doubles, counters and label text, and Page appends them to
 * one buffer that is moved out at the end. Version, link state, counters and battery values come
 * first and are written whatever the link does; the unit's model line, live readings and status
 * flags need the link to be up. Ages are judged at the same `now` throughout, so the link, the
 * readings and the flags can't disagree about the time.
 */
#include "server/MetricsPage.h"

#include "battery/BatteryServed.h"
#include "unit/UnitFreshness.h"

#include <charconv>
#include <cmath>

namespace kestrel {
namespace {

// One table serves both alertKindName() and the counter loop of the page, so a character has the
// same label in both.
struct AlertKind
{
    char alert;
    const char *kind;
};

// The order here is the order of the samples on the page. A `kind` is part of the identity of a
// time series: renaming one ends the old series and starts another.
constexpr AlertKind kAlertKinds[] = {
    {'!', "mains_lost"}, {'$', "mains_back"},     {'%', "battery_low"},      {'#', "replace_battery"},
    {'?', "alarm"},      {'=', "alarm_cleared"},  {'*', "shutdown_pending"}, {'+', "charge_return"},
    {'&', "undefined"},  {'|', "eeprom_changed"},
};

struct FlagName
{
    StatusFlag flag;
    const char *name;
};

constexpr FlagName kFlags[] = {
    {StatusFlag::OnLine, "on_line"},
    {StatusFlag::OnBattery, "on_battery"},
    {StatusFlag::LowBattery, "low_battery"},
    {StatusFlag::ReplaceBattery, "replace_battery"},
    {StatusFlag::Overload, "overload"},
    {StatusFlag::Trim, "trim"},
    {StatusFlag::Boost, "boost"},
    {StatusFlag::Calibrating, "calibrating"},
};

// A sample value: the shortest text that reads back as the same double.
QByteArray number(double value)
{
    // std::to_chars would spell these "nan" and "inf", while the exposition format wants NaN, +Inf
    // and -Inf.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // The shortest form of a double takes at most 24 characters, so the buffer can't run out.
    // to_chars writes no terminating zero, hence the length taken from result.ptr, and it ignores
    // the locale, so the decimal separator stays a point.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

// Counters have their own overload to keep every digit: as a double, a count above 2^53 would be
// rounded.
QByteArray number(std::uint64_t value)
{
    return QByteArray::number(static_cast<qulonglong>(value));
}

// A label value with backslash, double quote and line feed escaped.
QByteArray labelValue(const QString &text)
{
    QByteArray out;
    // Going byte by byte can't split a character: the three escaped ones are ASCII, and no byte of
    // a multi-byte UTF-8 sequence has an ASCII value.
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Collects the page in order. Call family() once for a name, then its samples directly after it,
// since the format keeps the lines of one metric together.
class Page
{
public:
    void family(const char *name, const char *type, const char *help)
    {
        m_out += "# HELP ";
        m_out += name;
        m_out += ' ';
        // The help text goes out as it is, so it must hold no line feed or backslash.
        m_out += help;
        m_out += "\n# TYPE ";
        m_out += name;
        m_out += ' ';
        m_out += type;
        m_out += '\n';
    }
    // `labels` comes without its braces and with its values already escaped, as in kind="alarm";
    // when it is empty the braces are left out too.
    void sample(const char *name, const QByteArray &labels, const QByteArray &value)
    {
        m_out += name;
        if (!labels.isEmpty())
            m_out += '{' + labels + '}';
        m_out += ' ';
        m_out += value;
        m_out += '\n';
    }
    // A gauge with one unlabelled sample, or nothing when the value is absent.
    void gauge(const char *name, const char *help, std::optional<double> value, double scale = 1.0)
    {
        // Returning before family() keeps HELP and TYPE lines from appearing without a sample.
        if (!value)
            return;
        family(name, "gauge", help);
        sample(name, {}, number(*value * scale));
    }
    // Empties the page, so it is the last call on it.
    QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_out;
};

} // namespace

const char *alertKindName(char alert)
{
    for (const AlertKind &k : kAlertKinds) {
        if (k.alert == alert)
            return k.kind;
    }
    return "";
}

QByteArray renderMetricsPage(const UnitSnapshot &unit, const QString &version)
{
    return renderMetricsPage(unit, version, QDateTime());
}

QByteArray renderMetricsPage(const UnitSnapshot &unit, const QString &version, const QDateTime &now)
{
    const UnitFreshness fresh = unitFreshness(unit, now);
    Page page;
    page.family("kestrel_build_info", "gauge", "The running Kestrel's version (always 1).");
    page.sample("kestrel_build_info", "version=\"" + labelValue(version) + '"', "1");

    // Besides its own sample, this decides on the model line and on whether the page ends before
    // the live readings.
    const bool up = fresh.answering;
    page.family("kestrel_link_up", "gauge",
                "1 while a unit answers on the serial port (it answered within 15 s), 0 otherwise.");
    page.sample("kestrel_link_up", {}, up ? "1" : "0");

    if (fresh.statusAgeSeconds) {
        page.family("kestrel_reading_age_seconds", "gauge",
                    "Seconds since the unit's status was last read; its readings are left out past 15.");
        page.sample("kestrel_reading_age_seconds", {}, number(*fresh.statusAgeSeconds));
    }

    // One known field is enough; the others then go out as empty labels, which Prometheus treats
    // as missing ones.
    if (up && (!unit.model.isEmpty() || !unit.firmware.isEmpty() || !unit.portName.isEmpty())) {
        page.family("kestrel_ups_info", "gauge", "The unit's model, firmware and port (always 1).");
        page.sample("kestrel_ups_info",
                    "model=\"" + labelValue(unit.model) + "\",firmware=\"" + labelValue(unit.firmware) +
                        "\",port=\"" + labelValue(unit.portName) + '"',
                    "1");
    }

    // Kept while the link is down, when it tells how long the unit has been silent. Dividing by
    // 1000.0 keeps the milliseconds: 1500 ms gives 1.5.
    if (unit.lastReadingAt.isValid()) {
        page.family("kestrel_last_reading_timestamp_seconds", "gauge",
                    "When the unit last answered a poll, in seconds since the Unix epoch.");
        page.sample("kestrel_last_reading_timestamp_seconds", {},
                    number(static_cast<double>(unit.lastReadingAt.toMSecsSinceEpoch()) / 1000.0));
    }

    page.family("kestrel_exchanges_total", "counter", "Command exchanges with the unit.");
    page.sample("kestrel_exchanges_total", {}, number(unit.exchanges));
    page.family("kestrel_exchange_failures_total", "counter", "Command exchanges that got no valid reply.");
    page.sample("kestrel_exchange_failures_total", {}, number(unit.failedExchanges));

    page.family("kestrel_alerts_total", "counter", "Alert characters the unit sent, by kind.");
    // Walking the table and not the map gives each kind a sample, 0 before its first alert, so an
    // increase can be seen from the start. A character outside the table is not exported.
    for (const AlertKind &k : kAlertKinds) {
        const auto it = unit.alerts.find(k.alert);
        const std::uint64_t count = it == unit.alerts.end() ? 0 : it->second;
        page.sample("kestrel_alerts_total", QByteArray("kind=\"") + k.kind + '"', number(count));
    }

    // The battery passport, computed by its keeper from the files: shown whether or not the link is up.
    const BatteryMetricValues battery = batteryMetricValues(unit.battery.get());
    page.gauge("kestrel_battery_health_ratio", "Battery capacity against its first measurement (1 = as new).",
               battery.healthRatio);
    page.gauge("kestrel_battery_thermal_age_seconds", "Battery age as the equivalent time at 25 degrees C.",
               battery.thermalAgeSeconds);
    page.gauge("kestrel_battery_resistance_index_ratio",
               "Battery voltage sag per load against its first measurement (1.2 = +20 %).",
               battery.resistanceIndexRatio);
    page.gauge("kestrel_battery_replace_by_timestamp_seconds",
               "The day the battery should be replaced by, in seconds since the Unix epoch.",
               battery.replaceByTimestamp);

    // Everything below is a live value of the unit, so a link that is down ends the page here.
    if (!up)
        return page.take();

    // A reading that is not current is left out, as one never read.
    const auto reading = [&](char command) {
        // Two ways to be absent: the reading is too old, or it is current but has no number. In
        // both cases gauge() writes nothing.
        return readingCurrent(unit, command, now) ? unit.number(command) : std::nullopt;
    };
    page.gauge("kestrel_ups_input_voltage_volts", "Input (mains) voltage.", reading('L'));
    page.gauge("kestrel_ups_output_voltage_volts", "Output voltage.", reading('O'));
    page.gauge("kestrel_ups_battery_voltage_volts", "Battery voltage.", reading('B'));
    page.gauge("kestrel_ups_input_frequency_hertz", "Input (mains) frequency.", reading('F'));
    page.gauge("kestrel_ups_temperature_celsius", "Internal temperature.", reading('C'));
    // The unit reports percent and the metric is a ratio: 50 becomes 0.5. The charge below is
    // scaled the same way.
    page.gauge("kestrel_ups_load_ratio", "Output load as a fraction of the rated power (1 = 100 %).",
               reading('P'), 0.01);
    page.gauge("kestrel_ups_battery_charge_ratio", "Battery charge from 0 to 1.", reading('f'), 0.01);
    // Minutes to seconds: 12 becomes 720.
    page.gauge("kestrel_ups_battery_runtime_seconds", "Estimated runtime on battery.", reading('j'), 60.0);
    page.gauge("kestrel_ups_transfer_low_volts", "Input voltage below which the unit goes to battery.",
               reading('l'));
    page.gauge("kestrel_ups_transfer_high_volts", "Input voltage above which the unit goes to battery.",
               reading('u'));

    // The flags need a current status of their own, since the link can be up through other
    // answers.
    if (fresh.statusCurrent && unit.statusBits()) {
        page.family("kestrel_ups_status", "gauge", "The unit's status flags, 1 when set.");
        // Each flag is written, set or not, so a cleared one reads 0 instead of vanishing.
        for (const FlagName &f : kFlags)
            page.sample("kestrel_ups_status", QByteArray("flag=\"") + f.name + '"',
                        unit.flag(f.flag) ? "1" : "0");
    }
    return page.take();
}

} // namespace kestrel
