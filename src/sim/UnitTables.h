#pragma once

#include <QByteArray>
#include <QList>
#include <map>

namespace kestrel::sim {

// What a 230 V unit answers to its query commands before anything was changed.
// The "V" reply and the model name come from the options, so they are passed in.
std::map<char, QByteArray> factoryReplies(const QByteArray &vReply, const QByteArray &modelName);

// The values an EEPROM parameter steps through with "+" and "-", in order;
// empty for a command that is not such a parameter.
QList<QByteArray> eepromValues(char command);
// The reply to the permitted-values query (0x1A): every list of eepromValues for all locales,
// each value padded with spaces to the longest of its list.
QByteArray eepromChoicesReply();

// Number of characters a text value ("c", "m", "x", "n") takes when it is
// programmed; 0 for any other command.
int textValueLength(char command);

// Calibration registers, read as two upper-case hex digits.
bool isRegister(char command);

// The characters a unit sends on its own to report an event.
bool isAlertCharacter(char c);

constexpr char ModelNameQuery = 0x01;

} // namespace kestrel::sim
