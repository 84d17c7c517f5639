/*
 * Checks how a UnitSnapshot turns stored raw replies into status bits, flags and numbers, and how
 * UnitState hands out snapshots. The first two tests fill a snapshot's replies by hand, keyed by
 * command character, and need no UnitState. The last two go through update(), which edits a new
 * snapshot, publishes it and calls the subscribers, while earlier snapshots stay as they were.
 * Exchange counts take a separate route: they are added from another thread and show up in a
 * snapshot only at a later update.
 */
#include "unit/UnitState.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <vector>

using namespace kestrel;

namespace {

// The same text fills both string fields and the time stays null, so these tests cannot show which
// of the two strings a decoder reads.
UnitReading reading(const char *raw)
{
    return UnitReading{QString::fromLatin1(raw), QString::fromLatin1(raw), QDateTime()};
}

} // namespace

// The status register's two hex digits, bit by bit; anything else is no status at all.
TEST(UnitSnapshot, DecodesTheStatusRegisterIntoFlags)
{
    struct Case
    {
        const char *reply;
        std::optional<std::uint8_t> bits;
        std::vector<StatusFlag> set;
    };
    // 0x0A is 0000 1010, so bit 3 gives OnLine and bit 1 gives Trim. Lower-case hex counts too,
    // but one digit, a non-hex digit or empty text must give no bits.
    const Case cases[] = {
        {"08", 0x08, {StatusFlag::OnLine}},
        {"50", 0x50, {StatusFlag::OnBattery, StatusFlag::LowBattery}},
        {"0A", 0x0A, {StatusFlag::OnLine, StatusFlag::Trim}},
        {"88", 0x88, {StatusFlag::OnLine, StatusFlag::ReplaceBattery}},
        {"21", 0x21, {StatusFlag::Overload, StatusFlag::Calibrating}},
        {"0c", 0x0C, {StatusFlag::OnLine, StatusFlag::Boost}},
        {"NA", std::nullopt, {}},
        {"8", std::nullopt, {}},
        {"1G", std::nullopt, {}},
        {"", std::nullopt, {}},
    };
    // Every flag is tried against every reply, so a flag missing from a case's set must read
    // false, also when the reply has no valid bits.
    const StatusFlag all[] = {StatusFlag::Calibrating, StatusFlag::Trim,          StatusFlag::Boost,
                              StatusFlag::OnLine,      StatusFlag::OnBattery,     StatusFlag::Overload,
                              StatusFlag::LowBattery,  StatusFlag::ReplaceBattery};
    for (const Case &c : cases) {
        UnitSnapshot s;
        s.replies['Q'] = reading(c.reply);
        EXPECT_EQ(s.statusBits(), c.bits) << c.reply;
        for (const StatusFlag f : all) {
            const bool expected = std::find(c.set.begin(), c.set.end(), f) != c.set.end();
            EXPECT_EQ(s.flag(f), expected) << c.reply << " flag " << int(f);
        }
    }
    EXPECT_FALSE(UnitSnapshot().statusBits()) << "not read yet";
}

// A quantity is there only once read, and "NA" (no answer) is not zero.
TEST(UnitSnapshot, QuantitiesAreAbsentUntilReadAndReadAsNumbers)
{
    struct Case
    {
        char command;
        const char *raw;
        std::optional<double> value;
    };
    // Leading zeros and a trailing colon must not spoil the number: "0034:" reads as 34.
    const Case cases[] = {
        {'L', "229.4", 229.4}, {'C', "036.0", 36.0},      {'j', "0034:", 34.0},
        {'f', "100.0", 100.0}, {'B', "NA", std::nullopt},
    };
    for (const Case &c : cases) {
        UnitSnapshot s;
        EXPECT_FALSE(s.number(c.command)) << c.command << " before it is read";
        s.replies[c.command] = reading(c.raw);
        EXPECT_EQ(s.number(c.command), c.value) << c.command << " " << c.raw;
    }
}

// Readers keep the snapshot they took; each change is one new snapshot, announced once to
// every subscriber still listening, in order.
TEST(UnitState, SnapshotsAreImmutableAndSubscribersSeeEveryChange)
{
    UnitState unit;
    const UnitSnapshotPtr first = unit.snapshot();
    ASSERT_NE(first, nullptr);
    std::vector<std::uint64_t> seenA;
    std::vector<QString> seenB;
    // Subscribing does not replay the current snapshot: the first sequence A sees is 1, not 0.
    const int a = unit.subscribe([&](const UnitSnapshotPtr &s) { seenA.push_back(s->sequence); });
    unit.subscribe([&](const UnitSnapshotPtr &s) { seenB.push_back(s->model); });

    struct Step
    {
        const char *model;
        bool unsubscribeAAfter;
    };
    const Step steps[] = {{"SMART-UPS 700", false}, {"SMART-UPS 1000", true}, {"SMART-UPS 1400", false}};
    for (const Step &step : steps) {
        unit.update([&](UnitSnapshot &s) { s.model = QString::fromLatin1(step.model); });
        // A leaves after the second update, so it must miss sequence 3 while the other subscriber
        // still gets all three models.
        if (step.unsubscribeAAfter)
            unit.unsubscribe(a);
    }
    EXPECT_TRUE(first->model.isEmpty()) << "an old snapshot never changes";
    EXPECT_EQ(first->sequence, 0u);
    EXPECT_EQ(unit.snapshot()->model, QStringLiteral("SMART-UPS 1400"));
    EXPECT_EQ(unit.snapshot()->sequence, 3u);
    EXPECT_EQ(seenA, (std::vector<std::uint64_t>{1, 2}));
    const std::vector<QString> models{QStringLiteral("SMART-UPS 700"), QStringLiteral("SMART-UPS 1000"),
                                      QStringLiteral("SMART-UPS 1400")};
    EXPECT_EQ(seenB, models);
}

// Exchanges are counted on the link thread while the writer publishes on its own:
// the counts reach the next snapshot whole.
TEST(UnitState, ExchangeCountsFromAnotherThreadReachTheNextSnapshot)
{
    UnitState unit;
    std::thread link([&] {
        // Every tenth call, starting with i = 0, reports a failure: 100 of the 1000.
        for (int i = 0; i < 1000; ++i)
            unit.countExchange(i % 10 != 0);
    });
    for (int i = 0; i < 100; ++i) {
        unit.update([](UnitSnapshot &) {});
        (void)unit.snapshot()->exchanges;
    }
    // Joining first means all counts are in before the last update; the snapshots published in the
    // loop may have missed the latest ones.
    link.join();
    unit.update([](UnitSnapshot &) {});
    // Failed exchanges are part of the total, not an addition to it.
    EXPECT_EQ(unit.snapshot()->exchanges, 1000u);
    EXPECT_EQ(unit.snapshot()->failedExchanges, 100u);
}
