/*
 * Checks how the unit's packed list of allowed EEPROM values is split into a map from command to
 * values. A group reads as command, locale, number of values, width of each value, then the values
 * run together. Groups for locale '4' or for the unit's own locale are kept. The last test feeds
 * the simulator's list through the same parser and compares it with the simulator's own values.
 */
#include "protocol/EepromChoices.h"

#include "sim/UnitTables.h"

#include <gtest/gtest.h>

using namespace kestrel;

namespace {

using Choices = std::map<char, QList<QByteArray>>;

TEST(EepromChoices, ParsesTheUnitsListKeepingItsLocale)
{
    struct Case
    {
        const char *name;
        QByteArray reply;
        char locale;
        Choices expected;
    };
    // "uI43253257261265" is command u, locale I, 4 values of 3 characters. A malformed group stops
    // the parsing but keeps what came before: "p443020180" promises 12 characters and has 6, so
    // only s remains.
    const Case cases[] = {
        {"groups for every locale and for this one",
         "#uD43127130133136uI43253257261265e44200155090s441HMLA",
         'I',
         {{'u', {"253", "257", "261", "265"}}, {'e', {"00", "15", "50", "90"}}, {'s', {"H", "M", "L", "A"}}}},
        {"another locale's group is left out",
         "#uD43127130133136uI43253257261265",
         'D',
         {{'u', {"127", "130", "133", "136"}}}},
        {"padding spaces dropped", "#E443336168ON OFF", 'I', {{'E', {"336", "168", "ON", "OFF"}}}},
        {"a short tail ends the list", "#s441HMLAp443020180", 'D', {{'s', {"H", "M", "L", "A"}}}},
        {"a count that is no digit ends it", "#s441HMLAp4x3020", 'D', {{'s', {"H", "M", "L", "A"}}}},
        {"zero values ends it", "#s401p443020180300600", 'D', {}},
        {"no list", "NA", 'D', {}},
        {"nothing", "", 'D', {}},
        {"only the marker", "#", 'D', {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parseEepromChoices(c.reply, c.locale), c.expected) << c.name;
    }
}

TEST(EepromChoices, HashSeparatedGroupsOfAMatrixUnit)
{
    // Extra '#' marks between groups and at the end are skipped and do not end the list.
    const Choices got = parseEepromChoices("#k4410TLN##q44202050710#", 'D');
    EXPECT_EQ(got, (Choices{{'k', {"0", "T", "L", "N"}}, {'q', {"02", "05", "07", "10"}}}));
}

TEST(EepromChoices, TheSimulatedUnitListsTheValuesItSteps)
{
    const Choices got = parseEepromChoices(sim::eepromChoicesReply(), 'D');
    for (const char command : QByteArrayView("ulesqpkrEo"))
        EXPECT_EQ(got.at(command), sim::eepromValues(command)) << command;
    // The loop would miss a command it does not name; the size rules out extras. 'e' and 'E' are
    // separate keys.
    EXPECT_EQ(got.size(), 10u);
}

} // namespace
