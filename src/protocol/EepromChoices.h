#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <map>

namespace kestrel {

// The query that makes the unit list the values each EEPROM setting may take.
inline constexpr char kEepromChoicesQuery = 0x1A;

// The unit's list of permitted EEPROM values: "#" and then, for each setting, its command
// character, a locale character, the number of values (one digit), the length of each value
// (one digit) and the values back to back ("#u4" "3" "253257261265..." with no separators).
// Some units put "#" between the groups. Only the groups for every locale ("4") and for
// `locale` (the last character of the firmware reply "b") are kept; values lose their padding
// spaces ("ON "). A malformed tail ends the parse with what was read before it. Empty for a
// reply that is no such list ("NA", nothing).
std::map<char, QList<QByteArray>> parseEepromChoices(QByteArrayView reply, char locale);

} // namespace kestrel
