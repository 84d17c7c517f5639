/*
 * Turns the unit's status bits and raw replies into the texts that NUT variables carry. The
 * functions share no state and work from their argument alone; a reply outside their tables gives
 * an empty result, not an error.
 */
#include "server/NutUnitTexts.h"

namespace kestrel {

QByteArray nutAlarm(const UnitSnapshot &unit)
{
    const std::optional<std::uint8_t> bits = unit.statusBits();
    if (!bits)
        return {};
    const auto has = [&](StatusFlag f) { return (*bits & static_cast<std::uint8_t>(f)) != 0; };
    QByteArrayList alarms;
    if (has(StatusFlag::ReplaceBattery))
        alarms << "Replace battery!";
    if (has(StatusFlag::Overload))
        alarms << "Overload!";
    return alarms.join(' ');
}

std::optional<QByteArray> nutTestInterval(const QByteArray &setting)
{
    const QByteArray text = setting.trimmed().toUpper();
    if (text == "OFF")
        return QByteArray("0");
    bool number = false;
    const int hours = text.toInt(&number);
    // "ON" fails toInt and ends here as no interval. The upper bound keeps the product below
    // within int: 10000 hours make 36000000 seconds, and "336" gives "1209600".
    if (!number || hours <= 0 || hours > 10000)
        return std::nullopt;
    return QByteArray::number(hours * 3600);
}

QByteArray nutTransferReason(const QByteArray &reply)
{
    // Blanks around the code are dropped but its case counts: "o" gets the empty result.
    const QByteArray code = reply.trimmed();
    if (code == "O")
        return "no transfer since power-on";
    if (code == "R")
        return "input voltage changed too fast";
    if (code == "H")
        return "high input voltage";
    if (code == "L")
        return "low input voltage";
    if (code == "T")
        return "input voltage notch or spike";
    if (code == "S")
        return "self test or simulated power failure";
    return {};
}

QByteArray nutTestResult(const QByteArray &reply)
{
    // Exact match after trimming, as for the transfer reason.
    const QByteArray code = reply.trimmed();
    if (code == "OK")
        return "Passed";
    if (code == "BT")
        return "Failed: battery capacity";
    if (code == "NG")
        return "Failed: overload";
    if (code == "NO")
        return "No test results";
    return {};
}

} // namespace kestrel
