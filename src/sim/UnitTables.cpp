/*
 * Holds the simulated unit's fixed answers, its EEPROM value lists and a few character tests, all
 * without state, so calls may come in any order. factoryReplies builds a new map each time and
 * takes the permitted-values entry from eepromChoicesReply, which walks the lists of eepromValues,
 * so a changed list shows up in that reply by itself.
 */
#include "sim/UnitTables.h"

#include <algorithm>

namespace kestrel::sim {

std::map<char, QByteArray> factoryReplies(const QByteArray &vReply, const QByteArray &modelName)
{
    // Each EEPROM parameter starts at the first entry of its eepromValues list ('u' at 253, 'p' at
    // 020); that match is kept by hand. Keys are case-sensitive: 'q' and 'Q' are separate queries.
    std::map<char, QByteArray> replies{
        {'Y', "SM"},       {'c', "UPS_IDEN"}, {'m', "11/29/96"}, {'n', "WS9643050926"},
        {'x', "11/29/96"}, {'B', "27.65"},    {'g', "024"},      {'>', "000"},
        {'k', "0"},        {'E', "336"},      {'s', "H"},        {'o', "230"},
        {'N', "228.8"},    {'l', "208"},      {'L', "229.4"},    {'M', "230.1"},
        {'u', "253"},      {'O', "229.4"},    {'C', "036.4"},    {'F', "50.00"},
        {'j', "0042:"},    {'P', "040.0"},    {'f', "100.0"},    {'Q', "08"},
        {'0', "A8"},       {'4', "35"},       {'5', "EF"},       {'6', "F9"},
        {'b', "50.9.D"},   {'y', "(C) APCC"}, {'e', "00"},       {'q', "02"},
        {'p', "020"},      {'r', "000"},      {'V', vReply},     {ModelNameQuery, modelName},
    };
    replies['G'] = "O";                   // the last transfer's reason: none since power-on
    replies[0x1A] = eepromChoicesReply(); // the permitted EEPROM values
    return replies;
}

QList<QByteArray> eepromValues(char command)
{
    switch (command) {
    case 'u':
        return {"253", "257", "261", "265"};
    case 'l':
        return {"208", "204", "200", "196"};
    case 'o':
        return {"230", "240", "220", "225"};
    case 'e':
        return {"00", "15", "50", "90"};
    case 's':
        return {"H", "M", "L", "A"};
    case 'q':
        return {"02", "05", "07", "10"};
    case 'p':
        return {"020", "180", "300", "600"};
    case 'k':
        return {"0", "T", "L", "N"};
    case 'r':
        return {"000", "060", "180", "300"};
    case 'E':
        return {"336", "168", "ON", "OFF"};
    default:
        return {};
    }
}

QByteArray eepromChoicesReply()
{
    QByteArray reply = "#";
    // The view stops before the literal's terminating NUL; looping over the literal itself would
    // add an eleventh command.
    for (const char command : QByteArrayView("ulesqpkrEo")) {
        const QList<QByteArray> values = eepromValues(command);
        qsizetype length = 0;
        for (const QByteArray &v : values)
            length = std::max(length, v.size());
        reply += command;
        reply += '4';
        // Count and length get one digit each, so both must stay below 10. For 'E' they are 4 and
        // 3, and "ON" is padded to "ON ".
        reply += char('0' + values.size());
        reply += char('0' + length);
        for (const QByteArray &v : values)
            reply += v.leftJustified(length, ' ');
    }
    return reply;
}

int textValueLength(char command)
{
    switch (command) {
    case 'c':
    case 'm':
    case 'x':
        return 8;
    case 'n':
        return 14;
    default:
        return 0;
    }
}

bool isRegister(char command)
{
    return command == '0' || command == '4' || command == '5' || command == '6';
}

bool isAlertCharacter(char c)
{
    // NUL gives false, because the view leaves out the literal's terminator.
    return QByteArrayView("!$%+?=*#&|").contains(c);
}

} // namespace kestrel::sim
