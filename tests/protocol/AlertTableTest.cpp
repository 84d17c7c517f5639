/*
 * Checks how alert characters are recognised in what the unit sends, from single bytes up to whole
 * stretches of input. One table pairs each alert with its text, and a sweep over all byte values
 * shows there are no others. The remaining tests cover three ways of picking alerts out: the last
 * one in drained input, all of them separated from a reply, and only those that begin a line.
 */
#include "protocol/AlertTable.h"

#include <gtest/gtest.h>

using namespace kestrel;

namespace {

// The comparison is exact, so the leading space is part of each text.
const struct
{
    char character;
    const char *text; // UTF-8
} kAlerts[] = {
    {'!', " сбой сети"},
    {'#', " замена батареи"},
    {'$', " сеть восстановлена"},
    {'%', " разряжена батарея"},
    {'&', " не определено"},
    {'*', " ожидание выключения"},
    {'+', " возвратный сигнал при заряде батареи"},
    {'=', " возврат из аварийного состояния"},
    {'?', " аварийное состояние"},
    {'|', " изменение переменных в EEPROM"},
};

TEST(AlertTable, EachAlertCharacterHasItsText)
{
    for (const auto &alert : kAlerts) {
        EXPECT_TRUE(isAlertChar(alert.character)) << alert.character;
        EXPECT_EQ(alertText(alert.character), QString::fromUtf8(alert.text)) << alert.character;
    }
}

TEST(AlertTable, NoOtherByteIsAnAlert)
{
    int alerts = 0;
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        EXPECT_EQ(isAlertChar(c), !alertText(c).isEmpty()) << b;
        alerts += isAlertChar(c) ? 1 : 0;
    }
    // The ten in the table are each confirmed above, so a count of ten leaves no room for another.
    EXPECT_EQ(alerts, 10);
    EXPECT_FALSE(isAlertChar('"'));
    EXPECT_TRUE(alertText('"').isEmpty());
}

TEST(LastAlert, ReportsOnlyTheLastAlertOfDrainedInput)
{
    EXPECT_EQ(lastAlert("!"), '!');
    EXPECT_EQ(lastAlert("!$"), '$');
    EXPECT_EQ(lastAlert("a!b%c\"d"), '%');
    EXPECT_EQ(lastAlert("|\r\n"), '|');
    EXPECT_EQ(lastAlert(""), std::nullopt);
    EXPECT_EQ(lastAlert("SM\r\n\"230.4"), std::nullopt);
    // The length is given because the first byte is NUL. 0xA1 is "!" (0x21) with the top bit set,
    // so masking to seven bits would wrongly find an alert.
    EXPECT_EQ(lastAlert(QByteArrayView("\0\xA1", 2)), std::nullopt);
}

TEST(SplitAlerts, SeparatesAlertsFromTheReplyInOrder)
{
    const struct
    {
        const char *text; // UTF-8
        const char *rest;
        std::vector<char> alerts;
    } cases[] = {
        {"SM%", "SM", {'%'}},
        {"!", "", {'!'}},
        {"!$", "", {'!', '$'}},
        {"2!3$0.4#", "230.4", {'!', '$', '#'}},
        {"\"OK\"", "\"OK\"", {}},
        {"", "", {}},
        {"отсутствует", "отсутствует", {}},
        // Cyrillic capital Es is U+0421: its low byte is "!", yet it is a letter.
        {"С=", "С", {'='}},
    };
    // Alerts are cut out wherever they stand and the rest closes up: "2!3$0.4#" gives "230.4" and
    // three alerts in order.
    for (const auto &c : cases) {
        const AlertSplit split = splitAlerts(QString::fromUtf8(c.text));
        EXPECT_EQ(split.rest, QString::fromUtf8(c.rest)) << c.text;
        EXPECT_EQ(split.alerts, c.alerts) << c.text;
    }
}

} // namespace

// Within a line, collecting stops at the first other character: "!SM" gives "!", "SM!" nothing. A
// lone LF also starts a new line, and the last line needs no end.
TEST(AlertTable, OnlyAlertsThatBeginALineAreUnasked)
{
    const struct
    {
        const char *drained;
        const char *alerts;
    } cases[] = {
        {"!", "!"},
        {"", ""},
        {"!%", "!%"},
        {"3.!$%+?=#|.\r\n", ""}, // the command list of "a", come late
        {"late reply\r\n!%", "!%"},
        {"BYE\r\n!SM\r\n", "!"}, // an alert before the reply to an unawaited "Y"
        {"one\r\ntwo\n$", "$"},
        {"SM!\r\n", ""},
        {"|\r\n?OK\r\n=", "|?="},
    };
    for (const auto &c : cases)
        EXPECT_EQ(unaskedAlerts(QByteArrayView(c.drained)), QByteArray(c.alerts)) << c.drained;
}
