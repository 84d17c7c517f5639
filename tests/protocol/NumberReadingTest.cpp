#include "protocol/NumberReading.h"

#include <QLocale>
#include <cfloat>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>

using namespace kestrel;

namespace {

struct TextCase
{
    const char *text; // UTF-8
    double value;
};

// Reads through a locale whose decimal mark is ",", so that any use of the default locale shows.
class NumberReading : public ::testing::Test
{
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(NumberReading, ReadsRepliesWhateverTheirDecimalMarkOrDecoration)
{
    const TextCase cases[] = {
        {"230.4", 230.4},
        {"027,65", 27.65},
        {"0042:", 42},
        {"-05.0", -5},
        {"036.5", 36.5},
        {"!230.4%", 230.4},      // alert characters around a reply
        {"27.87, 13.61", 27.87}, // the blank drops; the second mark ends the number
        {"NA", 0},
        {"отсутствует", 0},
        {"", 0},
        {"1.2.3", 1.2},
        {"5-3", 5},
        {"-", 0},
        {".", 0},
        {"--5", 0},
        {".5", 0.5},
        {"-,25", -0.25},
        {"7.", 7},
        {"1\xD9\xA3", 1}, // an Arabic-Indic digit is not a digit of a reply
    };
    for (const TextCase &c : cases)
        EXPECT_DOUBLE_EQ(StrToValue(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST_F(NumberReading, HugeTextsStayFiniteAndCheap)
{
    const qsizetype tenMegabytes = 10 * 1024 * 1024;
    const QString nines(tenMegabytes, u'9');
    EXPECT_EQ(StrToValue(nines), DBL_MAX);
    EXPECT_EQ(StrToValue(QLatin1Char('-') + nines), -DBL_MAX);

    // Leading zeros do not count towards the size of the number.
    EXPECT_DOUBLE_EQ(StrToValue(QString(tenMegabytes, u'0') + QStringLiteral("230.5")), 230.5);

    // A fraction far below the smallest double reads as 0.
    const double tiny = StrToValue(QStringLiteral("0.") + QString(tenMegabytes, u'0') + u'1');
    EXPECT_TRUE(std::isfinite(tiny));
    EXPECT_EQ(tiny, 0.0);

    const double longFraction = StrToValue(QStringLiteral("1.") + nines);
    EXPECT_TRUE(std::isfinite(longFraction));
    EXPECT_DOUBLE_EQ(longFraction, 2.0);
}

TEST(RoundHalfEven, ExactHalvesGoToTheEvenNeighbourAndTheRangeSaturates)
{
    const struct
    {
        double value;
        int rounded;
    } cases[] = {
        {228.5, 228},
        {229.5, 230},
        {230.5, 230},
        {36.5, 36},
        {-0.5, 0},
        {0.5, 0},
        {1.5, 2},
        {-1.5, -2},
        {-2.5, -2},
        {2.4999999, 2},
        {2.5000001, 3},
        {-7.6, -8},
        {2147483646.5, 2147483646},
        {2147483647.4, INT_MAX},
        {-2147483648.4, INT_MIN},
        {1e300, INT_MAX},
        {-1e300, INT_MIN},
        {DBL_MAX, INT_MAX},
        {NAN, 0},
        {INFINITY, INT_MAX},
        {-INFINITY, INT_MIN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(roundHalfEven(c.value), c.rounded) << c.value;
}

TEST(TrayFigure, IsTheRoundedReadingAsAPlainInteger)
{
    const struct
    {
        const char *reply;
        const char *figure;
    } cases[] = {
        {"229.5", "230"}, {"230.5", "230"}, {"036.5", "36"},      {"231,8", "232"},
        {"-05.0", "-5"},  {"", "0"},        {"отсутствует", "0"}, {"NA", "0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(trayFigure(QString::fromUtf8(c.reply)), QString::fromLatin1(c.figure)) << c.reply;
}

} // namespace
