#include "protocol/EditRules.h"

#include <gtest/gtest.h>

using namespace kestrel;

namespace {

TEST(EditRules, HexToIntReadsOneOrTwoUpperCaseDigits)
{
    struct Case
    {
        const char *text; // UTF-8
        std::optional<int> value;
    };
    const Case cases[] = {
        {"B0", 176},
        {"5", 5},
        {"F", 15},
        {"00", 0},
        {"FF", 255},
        {"0A", 10},
        {"B0X", 176},
        {"A8\r", 168},
        {"b0", std::nullopt},
        {"f", std::nullopt},
        {"", std::nullopt},
        {"NA", std::nullopt},
        {"отсутствует", std::nullopt},
        {"G1", std::nullopt},
        {"1G", std::nullopt},
        {" 5", std::nullopt},
        {"-1", std::nullopt},
        {"X", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HexToInt(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(EditRules, RegisterTextsAndPadding)
{
    EXPECT_EQ(hexByteText(176), "B0");
    EXPECT_EQ(hexByteText(5), "05");
    EXPECT_EQ(hexByteText(255), "FF");
    EXPECT_EQ(registerTargetText("5"), "05");
    EXPECT_EQ(registerTargetText("B0"), "B0");
    EXPECT_EQ(registerTargetText(""), "");

    struct Pad
    {
        const char *text; // UTF-8
        int max;
        const char *sent;
    };
    const Pad pads[] = {
        {"SRV1", 8, "SRV1    "},
        {"", 8, "        "},
        {"SERVER01", 8, "SERVER01"},
        {"SERVER0123", 8, "SERVER0123"}, // longer: sent whole
        {"WS96430509", 14, "WS96430509    "},
        {"Щит", 8, "Щит     "},
    };
    for (const Pad &p : pads)
        EXPECT_EQ(padText(QString::fromUtf8(p.text), p.max), QString::fromUtf8(p.sent)) << p.text;

    EXPECT_EQ(textEntryLength('c'), 8);
    EXPECT_EQ(textEntryLength('x'), 8);
    EXPECT_EQ(textEntryLength('m'), 8);
    EXPECT_EQ(textEntryLength('n'), 14);
    EXPECT_EQ(textEntryLength('u'), 0);
}

TEST(EditRules, StepCommandByGeneration)
{
    struct Case
    {
        int generation;
        char reg;
        char direction;
        char command;
    };
    const Case cases[] = {
        {2, '0', 0, '4'},   {2, '5', '-', '2'}, {2, '6', '+', '3'}, {2, '4', '+', 0}, {3, '0', '+', '+'},
        {3, '4', '-', '-'}, {3, '6', 0, 0},     {0, '5', '-', '-'}, {0, '5', 0, 0},   {0, '0', '+', '+'},
    };
    for (const Case &c : cases)
        EXPECT_EQ(registerStepCommand(c.generation, c.reg, c.direction), c.command)
            << c.generation << " " << c.reg << " " << int(c.direction);

    EXPECT_EQ(registerDirection(0xA8, 0xB0), '+');
    EXPECT_EQ(registerDirection(0xB0, 0xA8), '-');
    EXPECT_EQ(registerDirection(0xB0, 0xB0), '-');
}

} // namespace
