/*
 * Checks the verdict that classifyReply() gives on a reply and which verdicts count as the unit
 * having answered. A table pairs a command letter and a reply text with the expected ReplyKind,
 * because the same text can be right for one command and noise for another. unitAnswered() is then
 * checked on its own for the four kinds that kindName() spells out.
 */
#include "protocol/ReplyValidity.h"

#include <gtest/gtest.h>

using namespace kestrel;

namespace {

const char *kindName(ReplyKind kind)
{
    switch (kind) {
    case ReplyKind::Value:
        return "value";
    case ReplyKind::NoValue:
        return "no value";
    case ReplyKind::Absent:
        return "absent";
    case ReplyKind::Garbage:
        return "garbage";
    }
    // Reached only for a value that is none of the four enumerators; leaving out a default case
    // lets compilers warn when a new kind is not handled here.
    return "?";
}

} // namespace

TEST(ReplyValidity, EachReplyIsJudgedByWhatItsCommandAsksFor)
{
    // The command picks the rule: "8" is refused for 'Q', which needs two hexadecimal digits,
    // while "000" is a number for '>'. Blanks around a number, a comma as decimal mark and a
    // closing colon are accepted, but a digit must stand before the point, so ".5" is garbage.
    const struct
    {
        char command;
        const char *text; // UTF-8
        ReplyKind kind;
    } cases[] = {
        // Numbers, as units write them.
        {'L', "231.8", ReplyKind::Value},
        {'B', "27,65", ReplyKind::Value},
        {'j', "0042:", ReplyKind::Value},
        {'C', " 036.4 ", ReplyKind::Value},
        {'>', "000", ReplyKind::Value},
        {'C', "-05.0", ReplyKind::Value},
        // Nothing, "NA" and an empty line: the unit is there but gives no value.
        {'L', "отсутствует", ReplyKind::Absent},
        {'Q', "отсутствует", ReplyKind::Absent},
        {'L', "NA", ReplyKind::NoValue},
        {'f', "", ReplyKind::NoValue},
        {'c', "NA", ReplyKind::NoValue},
        // Line noise where a number belongs never reads as one (nor as 0).
        {'L', "x3;Q", ReplyKind::Garbage},
        {'f', "1.2.3", ReplyKind::Garbage},
        {'P', ".5", ReplyKind::Garbage},
        {'F', "50.00\r\n50.00", ReplyKind::Garbage},
        {'L', "23O.1", ReplyKind::Garbage},
        // The status and the registers: two hexadecimal digits.
        {'Q', "08", ReplyKind::Value},
        {'Q', "5a", ReplyKind::Value},
        {'Q', "8", ReplyKind::Garbage},
        {'Q', "G8", ReplyKind::Garbage},
        {'0', "B0", ReplyKind::Value},
        {'6', "F9 ", ReplyKind::Value},
        {'4', "OK", ReplyKind::Garbage},
        // Smart mode, the coded settings and free texts.
        {'Y', "SM", ReplyKind::Value},
        {'Y', "BYE", ReplyKind::Garbage},
        {'k', "T", ReplyKind::Value},
        {'E', "OFF", ReplyKind::Value},
        {'s', "H", ReplyKind::Value},
        {'s', "H;(x)", ReplyKind::Garbage},
        {'c', "UPS_IDEN", ReplyKind::Value},
        {'n', "WS9643050926", ReplyKind::Value},
        {'x', "11/29/96", ReplyKind::Value},
        {'c', "A\rB", ReplyKind::Garbage},
    };
    for (const auto &c : cases) {
        const ReplyKind got = classifyReply(c.command, QString::fromUtf8(c.text));
        EXPECT_EQ(got, c.kind) << c.command << " \"" << c.text << "\": " << kindName(got);
    }
}

TEST(ReplyValidity, OnlyAValueOrANoValueIsAnAnswer)
{
    EXPECT_TRUE(unitAnswered(ReplyKind::Value));
    EXPECT_TRUE(unitAnswered(ReplyKind::NoValue));
    EXPECT_FALSE(unitAnswered(ReplyKind::Absent));
    EXPECT_FALSE(unitAnswered(ReplyKind::Garbage));
}
