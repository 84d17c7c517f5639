/*
 * Translates the status register's flags into a space-separated word list, with FSD put first when
 * a forced shutdown is set.
 */
#include "unit/StatusWords.h"

#include <QList>

namespace kestrel {

std::optional<QByteArray> unitStatusWords(const UnitSnapshot &unit, bool forcedShutdown)
{
    const std::optional<std::uint8_t> bits = unit.statusBits();
    // A register that was read but has no flag set gives an empty text, not nullopt.
    if (!bits && !forcedShutdown)
        return std::nullopt;
    QList<QByteArray> words;
    if (forcedShutdown)
        words << "FSD";
    if (bits) {
        const auto has = [&](StatusFlag f) { return (*bits & static_cast<std::uint8_t>(f)) != 0; };
        if (has(StatusFlag::OnLine))
            words << "OL";
        if (has(StatusFlag::OnBattery))
            words << "OB";
        if (has(StatusFlag::LowBattery))
            words << "LB";
        if (has(StatusFlag::ReplaceBattery))
            words << "RB";
        if (has(StatusFlag::Overload))
            words << "OVER";
        // Either source is enough, and CAL still appears once.
        if (has(StatusFlag::Calibrating) || unit.calibrating != 0)
            words << "CAL";
        if (has(StatusFlag::Trim))
            words << "TRIM";
        if (has(StatusFlag::Boost))
            words << "BOOST";
    }
    return words.join(' ');
}

} // namespace kestrel
