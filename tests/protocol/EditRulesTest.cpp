/*
 * Pins down how replies from the unit are judged and how new values are made ready to send. Each
 * test walks a table or a few direct calls, so the functions are checked on their own, with no
 * port or simulated unit. Reading comes first (hex digits, register replies, text), then writing:
 * padded text, two-digit register targets and the command that steps a register.
 */
#include "protocol/EditRules.h"

#include <gtest/gtest.h>

using namespace kestrel;

namespace {

TEST(EditRules, HexValuesAndRegisterReplies)
{
    struct Case
    {
        const char *text; // UTF-8
        std::optional<int> value;
        bool registerValue; // a whole register reply: exactly two digits
    };
    // At most two upper-case digits are read and the rest is ignored, so "B0X" still gives 11 * 16
    // + 0 = 176. A bad second character spoils the whole value: "1G" is nothing, not 1.
    const Case cases[] = {
        {"B0", 176, true},
        {"5", 5, false},
        {"F", 15, false},
        {"00", 0, true},
        {"FF", 255, true},
        {"0A", 10, true},
        {"B0X", 176, false},
        {"A8\r", 168, false},
        {"b0", std::nullopt, false},
        {"f", std::nullopt, false},
        {"", std::nullopt, false},
        {"NA", std::nullopt, false},
        {"отсутствует", std::nullopt, false},
        {"G1", std::nullopt, false},
        {"1G", std::nullopt, false},
        {" 5", std::nullopt, false},
        {"-1", std::nullopt, false},
        {"X", std::nullopt, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HexToInt(QString::fromUtf8(c.text)), c.value) << c.text;
        EXPECT_EQ(isRegisterValue(QString::fromUtf8(c.text)), c.registerValue) << c.text;
    }
}

TEST(EditRules, OnlyPrintableTextWithoutAlertsIsATextValue)
{
    struct Case
    {
        QByteArray reply;
        bool value;
    };
    // An empty reply counts as text, and so do bytes from 0x80 up. The NUL case passes its length,
    // 5, because a plain literal would end at "NA" and be accepted.
    const Case cases[] = {
        {"SERVER0123", true},
        {"UPS_IDEN", true},
        {"", true},
        {"10/05/21", true},
        {QByteArray("\xCA\xE0\xF1\xF1\xE0"), true}, // Cyrillic in Windows-1251
        {"SERVER!", false},                         // mains failed while it was read
        {"SERV|ER", false},                         // an EEPROM change came in the middle
        {"NAME\r", false},
        {QByteArray("NA\0ME", 5), false},
        {"\x13NAME", false},
        {"NAME\x7F", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isTextValue(c.reply), c.value) << c.reply.toHex().toStdString();
}

TEST(EditRules, RegisterTextsAndPadding)
{
    EXPECT_EQ(hexByteText(176), "B0");
    EXPECT_EQ(hexByteText(5), "05");
    EXPECT_EQ(hexByteText(255), "FF");
    // One digit gains a leading zero, but empty text stays empty and does not become "00".
    EXPECT_EQ(registerTargetText("5"), "05");
    EXPECT_EQ(registerTargetText("B0"), "B0");
    EXPECT_EQ(registerTargetText(""), "");

    struct Pad
    {
        const char *text; // UTF-8
        int max;
        const char *sent;
    };
    // The width counts characters, not UTF-8 bytes: the three letters of the last case take six
    // bytes and still get five spaces.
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
    // Direction 0 means none was given, and command 0 means there is nothing to send. In the
    // generation 2 rows the register decides the command; in the others the direction itself is
    // the command.
    const Case cases[] = {
        {2, '0', 0, '4'},   {2, '5', '-', '2'}, {2, '6', '+', '3'}, {2, '4', '+', 0}, {3, '0', '+', '+'},
        {3, '4', '-', '-'}, {3, '6', 0, 0},     {0, '5', '-', '-'}, {0, '5', 0, 0},   {0, '0', '+', '+'},
    };
    for (const Case &c : cases)
        EXPECT_EQ(registerStepCommand(c.generation, c.reg, c.direction), c.command)
            << c.generation << " " << c.reg << " " << int(c.direction);

    EXPECT_EQ(registerDirection(0xA8, 0xB0), '+');
    EXPECT_EQ(registerDirection(0xB0, 0xA8), '-');
    // Equal values also give '-', so the result cannot tell a caller that nothing needs changing.
    EXPECT_EQ(registerDirection(0xB0, 0xB0), '-');
}

} // namespace
