#include "protocol/ReplyCodes.h"

#include <gtest/gtest.h>

using namespace kestrel;

namespace {

struct DecodeCase
{
    char command;
    const char *reply; // UTF-8
    const char *shown; // UTF-8
};

const DecodeCase kDecodeCases[] = {
    // Sensitivity: the first character decides.
    {'s', "H", "высокая"},
    {'s', "M", "средняя"},
    {'s', "L", "низкая"},
    {'s', "A", "автокоррекция"},
    {'s', "HIGH", "высокая"},
    {'s', "NA", "NA"},
    {'s', "h", "h"},
    {'s', "отсутствует", "отсутствует"},
    // Alarm delay: the first character decides, but "NA" is not "N".
    {'k', "0", "5 секунд"},
    {'k', "T", "30 секунд"},
    {'k', "L", "только при разряженных батареях"},
    {'k', "N", "сигнал отключен"},
    {'k', "NO", "сигнал отключен"},
    {'k', "NA", "NA"},
    {'k', "NAX", "NAX"},
    {'k', "5", "5"},
    // Self-test interval: whole replies only.
    {'E', "336", "14 дней"},
    {'E', "168", "7 дней"},
    {'E', "ON", "при включении"},
    {'E', "OFF", "нет самотестирования"},
    {'E', "14", "14"},
    {'E', "3360", "3360"},
    {'E', "on", "on"},
    // Status flags: no flag or exactly one flag; two flags stay as the hex digits.
    {'Q', "00", "Выключен"},
    {'Q', "01", "Состояние рабочей калибровки"},
    {'Q', "02", "Режим Smart Trim"},
    {'Q', "04", "Режим Smart Boost"},
    {'Q', "08", "Работа в сети (On Line)"},
    {'Q', "10", "Работа от батарей (On Battery)"},
    {'Q', "20", "UPS перегружен"},
    {'Q', "40", "Батарея разряжена"},
    {'Q', "80", "Замените батарею!"},
    {'Q', "50", "50"},
    {'Q', "0A", "0A"},
    {'Q', "08 ", "08 "},
    // Other commands pass unchanged, even when their text looks like a code.
    {'L', "231.8", "231.8"},
    {'C', "036.0", "036.0"},
    {'Y', "SM", "SM"},
    {'o', "H", "H"},
    {'e', "336", "336"},
    // An empty reply becomes "NA" for every command.
    {'s', "", "NA"},
    {'k', "", "NA"},
    {'E', "", "NA"},
    {'Q', "", "NA"},
    {'L', "", "NA"},
    {'n', "", "NA"},
};

TEST(DecodeReplyText, ShowsEachCodedAnswerAsItsTextAndLeavesTheRestAlone)
{
    for (const DecodeCase &c : kDecodeCases) {
        EXPECT_EQ(decodeReplyText(c.command, QString::fromUtf8(c.reply)), QString::fromUtf8(c.shown))
            << c.command << " " << c.reply;
    }
}

// Editors decode the value they read back and the display decodes it once more.
TEST(DecodeReplyText, DecodingADecodedTextAgainChangesNothing)
{
    for (const DecodeCase &c : kDecodeCases) {
        const QString once = decodeReplyText(c.command, QString::fromUtf8(c.reply));
        EXPECT_EQ(decodeReplyText(c.command, once), once) << c.command << " " << c.reply;
    }
}

TEST(ReadingColumn, NamesTheDayTableColumnOfEachRecordedValue)
{
    EXPECT_EQ(readingColumn('L'), 1);
    EXPECT_EQ(readingColumn('C'), 2);
    EXPECT_EQ(readingColumn('B'), 3);
    for (const char other : {'l', 'c', 'b', 'M', 'N', 'Q', '\0'})
        EXPECT_EQ(readingColumn(other), 0) << other;
}

// The tray choice and the day-table column count the three values the same way.
TEST(TrayCommand, PicksTheCommandWhoseColumnMatchesTheTrayChoice)
{
    for (int trayValue = 1; trayValue <= 3; ++trayValue)
        EXPECT_EQ(readingColumn(trayCommand(trayValue)), trayValue);
    for (const int outside : {0, 4, -1, 76})
        EXPECT_EQ(trayCommand(outside), 0) << outside;
}

} // namespace
