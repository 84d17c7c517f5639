/*
 * Pins the wording and the column layout of the list that terminalReferenceLines() returns. One
 * test fixes the count, a parameterised one compares chosen lines character by character, and the
 * last walks the whole list, cutting entries into key, code and text. The tables number lines from
 * 1, so list indexes are one lower, and a line inserted or removed shifts the numbers after it.
 */
#include "ui/TerminalReference.h"

#include <gtest/gtest.h>

namespace kestrel::ui {
namespace {

TEST(TerminalReferenceTest, HoldsSixtyNineLines)
{
    EXPECT_EQ(terminalReferenceLines().size(), 69);
}

struct ExpectedLine
{
    int number; // 1-based, as the reference is read on screen
    const char *text;
};

void PrintTo(const ExpectedLine &line, std::ostream *os)
{
    *os << "line " << line.number;
}

class TerminalReferenceLineTest : public ::testing::TestWithParam<ExpectedLine>
{
};

TEST_P(TerminalReferenceLineTest, LineReadsExactly)
{
    const QStringList lines = terminalReferenceLines();
    const ExpectedLine expected = GetParam();
    // Stops the test before at() is given an index past the end of a shortened list.
    ASSERT_LT(expected.number - 1, lines.size());
    EXPECT_EQ(lines.at(expected.number - 1), QString::fromUtf8(expected.text));
}

INSTANTIATE_TEST_SUITE_P(
    SelectedLines, TerminalReferenceLineTest,
    ::testing::Values(ExpectedLine{1, "^A     0x01    Тип модели."},
                      ExpectedLine{2, "^N--^N 0x0E    Включить UPS. "},
                      ExpectedLine{4, "A      0x41    Тест индикации и звука  2 сек."},
                      ExpectedLine{8, "E      0x45    Интервал самотестирования  (14дней, 7дней, при "},
                      ExpectedLine{9, "включении, нет самотестирования) "},
                      ExpectedLine{21, "период,действительна при работе от батарей. При появлении "},
                      ExpectedLine{24, "V      0x56    Cтарая марка изготовления. "},
                      ExpectedLine{37, "h              Окружающая влажность, команда не реализована."},
                      ExpectedLine{56, "Shift  +       Команда увеличения  юстируемых значений."},
                      ExpectedLine{57, "-      0x2D    Команда уменьшения юстируемых значений."},
                      ExpectedLine{58, "@nnn           При вводе четырёх символов подряд выключает UPS на "},
                      ExpectedLine{59, "\"nnn\" десятых часа."},
                      ExpectedLine{60, "DEL    0x7F    Отмена выключения т.е. команд @, S, K--K."},
                      ExpectedLine{62, "'      0x27    Регистр 2."},
                      ExpectedLine{69, ">      0x3E    Сообщает о количестве установленных батарей."}),
    [](const ::testing::TestParamInfo<ExpectedLine> &info) {
        // GoogleTest needs unique names here, so no line number may appear twice above.
        return "Line" + std::to_string(info.param.number);
    });

// Continuation lines start with the text itself; every other line is an entry whose
// key and code columns must line up with all the others.
TEST(TerminalReferenceTest, EntryColumnsLineUp)
{
    const QList<int> continuations = {9, 21, 22, 33, 34, 42, 48, 52, 59};
    const QStringList lines = terminalReferenceLines();
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        const QString &line = lines.at(i);
        SCOPED_TRACE(number);
        if (continuations.contains(number)) {
            EXPECT_FALSE(line.startsWith(u' '));
            continue;
        }
        const QString key = line.left(kReferenceKeyWidth);
        const QString code = line.mid(kReferenceKeyWidth, kReferenceCodeWidth);
        const QString text = line.mid(kReferenceKeyWidth + kReferenceCodeWidth);
        EXPECT_FALSE(key.trimmed().isEmpty());
        EXPECT_FALSE(key.trimmed().contains(u' ')) << "key spills into the code column";
        const QString codeValue = code.trimmed();
        if (!codeValue.isEmpty() && codeValue != u"+") {
            EXPECT_TRUE(codeValue.startsWith(u"0x") && codeValue.size() == 4) << code.toStdString();
        }
        EXPECT_TRUE(code.startsWith(codeValue)) << "code must be left-aligned";
        EXPECT_FALSE(text.isEmpty());
        EXPECT_NE(text.front(), u' ') << "text must start right after the code column";
    }
}

} // namespace
} // namespace kestrel::ui
