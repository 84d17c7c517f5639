/*
 * Checks how a snapshot of the unit is judged current, and how alerts and unusable replies affect
 * what it reports. The freshness tests start from polledAt(), change one circumstance and pass the
 * present time in as an argument, so no real clock is involved. Age, link phase, silence, the
 * staleBefore mark and a reply's own validity each get a say in the verdict. The snapshot tests
 * then cover status bits altered by alerts and the refusal to turn a bad reply into a number.
 */
#include "unit/UnitFreshness.h"

#include <gtest/gtest.h>

using namespace kestrel;

namespace {

const QDateTime kT0 = QDateTime(QDate(2026, 12, 15), QTime(12, 0));

// A unit polled at kT0: the status on line, the mains voltage and the charge read.
UnitSnapshot polledAt(const QDateTime &at)
{
    UnitSnapshot u;
    u.link = LinkPhase::Connected;
    u.replies['Q'] = UnitReading{QStringLiteral("08"), QStringLiteral("08"), at};
    u.replies['L'] = UnitReading{QStringLiteral("231.8"), QStringLiteral("231.8"), at};
    u.replies['f'] = UnitReading{QStringLiteral("100.0"), QStringLiteral("100.0"), at};
    // Equal to the time of the three replies, so a row that moves a reply forward has to move this
    // as well.
    u.lastReadingAt = at;
    return u;
}

} // namespace

TEST(UnitFreshness, EachPhaseOfTheLinkSaysWhetherTheUnitAndItsStatusAreCurrent)
{
    const struct
    {
        const char *phase;
        std::function<void(UnitSnapshot &)> change;
        // The limit is inclusive: at 15'000 ms everything still counts, at 15'100 ms nothing does.
        qint64 ageMs; // of `now` after kT0
        bool answering;
        bool statusCurrent;
        bool voltageCurrent;
    } rows[] = {
        {"polling, just read", [](UnitSnapshot &) {}, 0, true, true, true},
        {"polling, 15 s on", [](UnitSnapshot &) {}, 15'000, true, true, true},
        {"paused without status reads, 15.1 s on", [](UnitSnapshot &) {}, 15'100, false, false, false},
        {"a status read 5 s ago, readings 20 s old",
         [](UnitSnapshot &u) {
             // With now at 20 s the status is 5 s old and within the limit, while the voltage is
             // still from kT0 and too old.
             u.replies['Q'].at = kT0.addSecs(15);
             u.lastReadingAt = kT0.addSecs(15);
         },
         20'000, true, true, false},
        {"the search", [](UnitSnapshot &u) { u.link = LinkPhase::Searching; }, 0, false, false, false},
        {"lost", [](UnitSnapshot &u) { u.link = LinkPhase::Lost; }, 0, false, false, false},
        {"back, status not read again", [](UnitSnapshot &u) { u.staleBefore = kT0.addMSecs(500); }, 1'000,
         false, false, false},
        {"back, status read again",
         [](UnitSnapshot &u) {
             // The status, read at 1 s, is later than the mark at 0.5 s. The voltage is only 1.5 s
             // old, so it is the mark and not its age that rules it out.
             u.staleBefore = kT0.addMSecs(500);
             u.replies['Q'].at = kT0.addSecs(1);
             u.lastReadingAt = kT0.addSecs(1);
         },
         1'500, true, true, false},
        {"silent", [](UnitSnapshot &u) { u.silent = true; }, 0, false, false, true},
        {"the status answered garbage",
         [](UnitSnapshot &u) {
             // The last field marks the reply as no value. The unit still counts as answering, but
             // its status is not current.
             u.replies['Q'] = UnitReading{QStringLiteral("x;"), {}, kT0, false};
         },
         0, true, false, true},
        {"the mains voltage answered nothing",
         [](UnitSnapshot &u) {
             u.replies['L'] = UnitReading{QStringLiteral("отсутствует"), {}, kT0, false};
         },
         0, true, true, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.phase);
        // Built afresh for each row, so one row's change cannot leak into the next.
        UnitSnapshot u = polledAt(kT0);
        row.change(u);
        const QDateTime now = kT0.addMSecs(row.ageMs);
        const UnitFreshness f = unitFreshness(u, now);
        EXPECT_EQ(f.answering, row.answering);
        EXPECT_EQ(f.statusCurrent, row.statusCurrent);
        // Both sides are combined with answering, so the voltage column decides only where the
        // unit answers. In the "silent" row it is true, yet both sides come out false.
        EXPECT_EQ(readingCurrent(u, 'L', now) && f.answering, row.voltageCurrent && row.answering);
    }
}

TEST(UnitFreshness, WithoutATimeOnlyWhatTheSnapshotTellsCounts)
{
    // A null time switches the age limit off: readings 300 days old still count, and there is no
    // status age to give.
    UnitSnapshot u = polledAt(kT0.addDays(-300)); // however old
    EXPECT_TRUE(unitFreshness(u, QDateTime()).answering);
    EXPECT_TRUE(unitFreshness(u, QDateTime()).statusCurrent);
    EXPECT_FALSE(unitFreshness(u, QDateTime()).statusAgeSeconds);
    u.silent = true;
    EXPECT_FALSE(unitFreshness(u, QDateTime()).answering);
    // Silence is lifted first, so that staleBefore alone accounts for the next two results.
    u.silent = false;
    u.staleBefore = kT0;
    EXPECT_FALSE(unitFreshness(u, QDateTime()).statusCurrent) << "read before the loss";
    EXPECT_FALSE(readingCurrent(u, 'L', QDateTime()));
    u.replies.erase('Q');
    EXPECT_TRUE(unitFreshness(u, QDateTime()).statusCurrent) << "never read: absent, not stale";
}

TEST(UnitFreshness, TheStatusAgeIsSecondsSinceTheLastValidStatusReply)
{
    UnitSnapshot u = polledAt(kT0);
    // The age keeps its fraction: 7'250 ms is 7.25 s, not 7.
    EXPECT_DOUBLE_EQ(*unitFreshness(u, kT0.addMSecs(7'250)).statusAgeSeconds, 7.25);
    u.replies['Q'].value = false;
    EXPECT_FALSE(unitFreshness(u, kT0.addMSecs(7'250)).statusAgeSeconds);
}

TEST(UnitSnapshot, AlertsChangeTheStatusUntilTheNextStatusReply)
{
    // Alerts work on top of the register's 0x08. '!' swaps it for 0x10, '%' adds 0x40 to make
    // 0x50, '$' swaps 0x10 back to 0x08 and keeps 0x40, and '+' takes 0x40 away.
    UnitSnapshot u = polledAt(kT0);
    ASSERT_EQ(u.statusBits(), std::uint8_t{0x08});
    u.noteAlert('!');
    EXPECT_TRUE(u.flag(StatusFlag::OnBattery));
    EXPECT_FALSE(u.flag(StatusFlag::OnLine));
    u.noteAlert('%');
    EXPECT_EQ(u.statusBits(), std::uint8_t{0x50});
    u.noteAlert('$');
    EXPECT_EQ(u.statusBits(), std::uint8_t{0x48}) << "on line; the battery is still low";
    u.noteAlert('+');
    EXPECT_EQ(u.statusBits(), std::uint8_t{0x08});
    u.noteAlert('|');
    u.noteAlert('!');
    // The first '!' above counts too, so the tally runs on through the other alerts.
    EXPECT_EQ(u.alerts['!'], 2u);
    EXPECT_EQ(u.alerts['|'], 1u);
    // The last '!' had put the unit on battery again; clearing uncovers the register's value,
    // which the alerts never overwrote.
    u.clearAlertStatus();
    EXPECT_EQ(u.statusBits(), std::uint8_t{0x08}) << "the register alone again";

    // Before any status reply, the alerts alone tell what they know.
    UnitSnapshot fresh;
    EXPECT_FALSE(fresh.statusBits());
    fresh.noteAlert('!');
    EXPECT_EQ(fresh.statusBits(), std::uint8_t{0x10});
}

TEST(UnitSnapshot, AReplyThatIsNoValueNeverReadsAsANumber)
{
    UnitSnapshot u;
    // The last two samples contain digits, so a partial parse that took 1.2 from "1.2.3" would be
    // caught.
    for (const char *raw : {"отсутствует", "NA", "", "x3;Q", "1.2.3"}) {
        u.replies['L'] = UnitReading{QString::fromUtf8(raw), {}, kT0};
        EXPECT_FALSE(u.number('L')) << raw;
    }
    u.replies['L'] = UnitReading{QStringLiteral("231.8"), {}, kT0, false};
    EXPECT_FALSE(u.number('L')) << "a reading marked as no value";
    // The same text passes once the mark is set, so text and mark must both be good. The second
    // field is empty, so the number comes from the first.
    u.replies['L'].value = true;
    EXPECT_DOUBLE_EQ(*u.number('L'), 231.8);
    u.replies['Q'] = UnitReading{QStringLiteral("10"), {}, kT0, false};
    EXPECT_FALSE(u.statusBits()) << "a status reply that is no value";
}
