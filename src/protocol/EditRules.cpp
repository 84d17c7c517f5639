/*
 * Converts and checks the values used in EEPROM editing: hexadecimal digits to numbers and back,
 * replies tested before use, texts padded, and the command byte for the next step chosen. No
 * function keeps state; isRegisterValue adds to HexToInt the length test that HexToInt itself does
 * not make.
 */
#include "protocol/EditRules.h"

#include "protocol/AlertTable.h"

namespace kestrel {
namespace {

std::optional<int> hexDigit(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return std::nullopt;
}

} // namespace

std::optional<int> HexToInt(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    if (text.size() == 1)
        return hexDigit(text[0]);
    const auto high = hexDigit(text[0]);
    const auto low = hexDigit(text[1]);
    if (!high || !low)
        return std::nullopt;
    return *high * 16 + *low;
}

bool isRegisterValue(QStringView reply)
{
    return reply.size() == 2 && HexToInt(reply).has_value();
}

bool isTextValue(const QByteArray &reply)
{
    for (const char c : reply) {
        // Where char is signed, a Cyrillic byte such as 0xE0 would be negative and fail the test
        // against 0x20. An empty reply passes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (byte < 0x80 && isAlertChar(c)))
            return false;
    }
    return true;
}

QString hexByteText(int value)
{
    // Only the low byte is kept: 0x10B gives "0B" and -1 gives "FF".
    return QString::number(value & 0xFF, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

QString registerTargetText(const QString &text)
{
    return text.size() == 1 ? QLatin1Char('0') + text : text;
}

QString padText(const QString &text, int maxLength)
{
    return text.size() < maxLength ? text.leftJustified(maxLength, QLatin1Char(' ')) : text;
}

int textEntryLength(char command)
{
    switch (command) {
    case 'c':
    case 'x':
    case 'm':
        return 8;
    case 'n':
        return 14;
    default:
        return 0;
    }
}

// Equal values give "-" too, so a caller has to test for equality before it steps.
char registerDirection(int current, int target)
{
    return current < target ? '+' : '-';
}

char registerStepCommand(int generation, char reg, char direction)
{
    if (generation == 2) {
        switch (reg) {
        case '0':
            return '4';
        case '5':
            return '2';
        case '6':
            return '3';
        default:
            return 0;
        }
    }
    return direction == '+' || direction == '-' ? direction : 0;
}

} // namespace kestrel
