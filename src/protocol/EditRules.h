#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

namespace kestrel {

// The arithmetic of editing the UPS's EEPROM: pure functions, no I/O, no widgets.

// A register value written as one or two hexadecimal digits. One character is read as one
// digit; otherwise the first two are the high and the low digit and anything after them is
// ignored. Only "0".."9" and upper-case "A".."F" are digits. Nothing for a text that is
// not such a value ("", "NA", "b0", "отсутствует").
std::optional<int> HexToInt(QStringView text);

// A register's reply that is a value: exactly two hexadecimal digits as `HexToInt` reads them
// ("B0", "0B"). Nothing else is a value to step from or to compare: "OK", "NO", "NA", "b0",
// "отсутствует", a value cut short or followed by noise.
bool isRegisterValue(QStringView reply);

// A text value's reply that may be shown for editing and so sent back: printable
// Windows-1251 text with no alert character in it. A control character, a line end left in
// the reply, or an alert character ("!", "|", ...) that came with it would otherwise be
// written into the UPS's EEPROM by an OK without a single key typed.
bool isTextValue(const QByteArray &reply);

// A byte as the UPS writes a register: two upper-case hexadecimal digits ("0B", "B0").
QString hexByteText(int value);

// What a register reply is compared with: a single digit gets a "0" in front ("5" -> "05").
QString registerTargetText(const QString &text);

// A text value as it is programmed: blanks appended up to `maxLength`; a longer text is
// sent whole.
QString padText(const QString &text, int maxLength);

// Length of the text entry for a text field: 8 for "c", "x", "m", 14 for "n"; 0 for any
// other command (the entry keeps its length then).
int textEntryLength(char command);

// The direction a third-generation register is stepped in: "+" while the value read is
// below the target, otherwise "-".
char registerDirection(int current, int target);

// The command of one register step. Second generation: "4" for register "0", "2" for "5",
// "3" for "6" (no other register can be stepped there). Any other generation: the
// direction, "+" or "-". 0 when there is nothing to send (no direction chosen yet, or a
// register the generation cannot step).
char registerStepCommand(int generation, char reg, char direction);

} // namespace kestrel
