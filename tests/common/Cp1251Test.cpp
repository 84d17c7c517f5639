/*
 * Checks the conversion between QString and Windows-1251 bytes in both directions, including what
 * becomes of characters the code page lacks.
 */
#include "common/Cp1251.h"

#include <gtest/gtest.h>

using namespace kestrel;

TEST(Cp1251, RussianTextRoundTripsThroughItsBytes)
{
    const QString text = QStringLiteral("отсутствует Ёё №");
    const QByteArray bytes = toCp1251(text);
    EXPECT_EQ(bytes, QByteArray("\xEE\xF2\xF1\xF3\xF2\xF1\xF2\xE2\xF3\xE5\xF2 \xA8\xB8 \xB9"));
    EXPECT_EQ(fromCp1251(bytes), text);
}

TEST(Cp1251, EveryByteDecodesAndAllButTheHoleEncodeBack)
{
    // Starts at 1, leaving the zero byte out. Byte 0x98 has no character of its own: it still
    // decodes to one, which then encodes as "?".
    for (int b = 1; b < 256; ++b) {
        const QByteArray one(1, static_cast<char>(b));
        const QString decoded = fromCp1251(one);
        ASSERT_EQ(decoded.size(), 1);
        if (b == 0x98)
            EXPECT_EQ(toCp1251(decoded), QByteArray("?"));
        else
            EXPECT_EQ(toCp1251(decoded), one) << b;
    }
}

TEST(Cp1251, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    EXPECT_EQ(toCp1251(QStringLiteral("a\u4E2Db")), QByteArray("a?b"));
}
