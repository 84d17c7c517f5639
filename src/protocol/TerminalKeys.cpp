#include "protocol/TerminalKeys.h"

#include "common/Cp1251.h"

namespace kestrel {

QString terminalKeyForm(unsigned char code)
{
    if (code >= 1 && code <= 26)
        return QStringLiteral("^") + QChar(char16_t(code + 64));
    return fromCp1251(QByteArray(1, static_cast<char>(code)));
}

std::optional<unsigned char> terminalKeyByte(const QString &keyText)
{
    if (keyText.size() != 1)
        return std::nullopt;
    const QByteArray encoded = toCp1251(keyText);
    // Characters the code page lacks come back as something else: they are not sent.
    if (encoded.size() != 1 || fromCp1251(encoded) != keyText)
        return std::nullopt;
    return static_cast<unsigned char>(encoded.at(0));
}

} // namespace kestrel
