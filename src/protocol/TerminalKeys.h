#pragma once

#include <QString>
#include <optional>

namespace kestrel {

// How the terminal shows a key it sent: codes 1 to 26 as "^" and the letter 64 above (code 13,
// Enter, as "^M"); any other code as its own character (Windows-1251).
QString terminalKeyForm(unsigned char code);

// The one byte a typed key sends: the Windows-1251 code of its single character. Nothing for a
// key without a character, a text of more than one character, or a character that has no code
// in Windows-1251.
std::optional<unsigned char> terminalKeyByte(const QString &keyText);

} // namespace kestrel
