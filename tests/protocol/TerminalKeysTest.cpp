/*
 * Checks the two conversions behind terminal keys: a byte code to the text that shows it, and the
 * text of a key press to the single byte to send.
 */
#include "protocol/TerminalKeys.h"

#include <gtest/gtest.h>

using namespace kestrel;

TEST(TerminalKeys, DisplayFormShowsControlCodesWithACaret)
{
    struct Case
    {
        unsigned char code;
        QString shown;
    };
    // The caret letter is the code plus 64, so 13 gives 77, "M", and 26 gives 90, the last letter
    // "Z"; 27 and 0x7F are control codes too but stay raw characters.
    const Case cases[] = {{1, QStringLiteral("^A")},     {13, QStringLiteral("^M")},
                          {26, QStringLiteral("^Z")},    {27, QStringLiteral("\x1b")},
                          {0x59, QStringLiteral("Y")},   {0xE6, QStringLiteral("ж")},
                          {0x7F, QStringLiteral("\x7f")}};
    for (const Case &c : cases)
        EXPECT_EQ(terminalKeyForm(c.code), c.shown) << int(c.code);
}

TEST(TerminalKeys, AKeySendsTheOneWindows1251ByteOfItsCharacter)
{
    struct Case
    {
        QString text;
        std::optional<unsigned char> byte;
    };
    const Case cases[] = {
        {QStringLiteral("Y"), 0x59},
        {QStringLiteral("\r"), 13},
        {QStringLiteral("\x1b"), 27},
        {QStringLiteral("ж"), 0xE6},
        {QStringLiteral("Ё"), 0xA8},
        {QStringLiteral("€"), 0x88},
        {QString(), std::nullopt},
        {QStringLiteral("ab"), std::nullopt}, // no character, or two
        {QStringLiteral("中"), std::nullopt}, // not in the code page
    };
    for (const Case &c : cases)
        EXPECT_EQ(terminalKeyByte(c.text), c.byte) << c.text.toStdString();
}
