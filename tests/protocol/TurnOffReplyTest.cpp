// Which replies confirm a turning-off command.
#include "protocol/TurnOffReply.h"

#include <gtest/gtest.h>

using namespace kestrel;

// "OK" confirms every turning-off command; an older unit's "*" alone does too, but "*" next to
// anything else (a refusal that came with the alert) confirms nothing.
TEST(TurnOffReply, OkOrAnOlderUnitsStarAloneConfirmsEveryTurningOffCommand)
{
    struct Case
    {
        const char *command;
        const char *raw; // as it came; the alert characters "*", "!", "$" are taken out for the reply
        bool confirmed;
    };
    const Case cases[] = {
        {"S", "OK\r\n", true}, {"@000", "OK\r\n", true}, {"@000", "*", true},    {"@000", " *\r\n", true},
        {"K", "OK", true},     {"\x7F", "OK", true},     {"S", "!OK", true},     {"S", "*", true},
        {"S", "*\r\n", true},  {"K", "*", true},         {"\x7F", "*", true},    {"@123", "*", true},
        {"S", "NA", false},    {"@000", "NA", false},    {"@000", "", false},    {"@000", "*NA", false},
        {"S", "*NA", false},   {"K", "*NO", false},      {"\x7F", "*NA", false}, {"S", "OK?", false},
        {"K", "", false},      {"\x7F", "$", false},     {"Y", "*", false},      {"R", "*", false},
    };
    for (const Case &c : cases) {
        QByteArray reply = c.raw;
        reply.replace('*', "").replace('!', "").replace('$', "");
        EXPECT_EQ(confirmsTurnOff(c.command, reply, c.raw), c.confirmed) << c.command << " -> " << c.raw;
    }
}
