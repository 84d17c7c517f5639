// The simulated unit's output: the turning-off commands, the mains and the delays from its
// EEPROM, on the model alone with the time passed in.
#include "sim/UnitModel.h"

#include <gtest/gtest.h>
#include <memory>

namespace kestrel::sim {
namespace {

using namespace std::chrono_literals;

class UnitPower : public ::testing::Test
{
protected:
    UnitPower() { reset(); }

    // A unit just switched on at t0, in smart mode.
    void reset()
    {
        unit = std::make_unique<UnitModel>(options(), t0);
        unit->setReply('p', "020"); // 20 "seconds" of 10 ms: 200 ms
        unit->setReply('r', "060"); // 600 ms
        unit->setReply('e', "15");
        EXPECT_EQ(send("Y", t0), "SM");
    }

    static SimOptions options()
    {
        SimOptions o;
        o.delaySecondMs = 10;
        o.returnStepMs = 1000;
        return o;
    }

    // The answer to each byte, the last one that said anything.
    QByteArray send(QByteArrayView bytes, SimClock::time_point at)
    {
        QByteArray last = "<none>";
        for (const char c : bytes) {
            if (auto answer = unit->handle(static_cast<unsigned char>(c), at))
                last = *answer;
        }
        return last;
    }

    // Lets the model's time run to `at`: the alerts due are taken, their effects happen.
    QByteArray runTo(SimClock::time_point at)
    {
        QByteArray sent;
        while (auto next = unit->nextAlertTime()) {
            if (*next > at)
                break;
            sent += unit->takeDueAlerts(*next);
        }
        return sent;
    }

    // The output's changes as offsets from t0, + on, - off.
    std::vector<std::pair<std::chrono::milliseconds, bool>> changes() const
    {
        std::vector<std::pair<std::chrono::milliseconds, bool>> out;
        for (const OutputChange &c : unit->outputChanges())
            out.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(c.when - t0), c.on);
        return out;
    }

    using Changes = std::vector<std::pair<std::chrono::milliseconds, bool>>;
    const SimClock::time_point t0 = SimClock::time_point{} + 1h;
    std::unique_ptr<UnitModel> unit;
};

TEST_F(UnitPower, MainsLostAndBackAreAlertsAndStatus)
{
    unit->setMains(false, t0 + 10ms);
    EXPECT_EQ(runTo(t0 + 10ms), "!");
    EXPECT_EQ(send("Q", t0 + 20ms), "10");
    unit->setMains(true, t0 + 30ms);
    EXPECT_EQ(runTo(t0 + 30ms), "$");
    EXPECT_EQ(send("Q", t0 + 40ms), "08");
    EXPECT_TRUE(unit->outputChanges().empty());
}

TEST_F(UnitPower, SIsRefusedOnMains)
{
    EXPECT_EQ(send("S", t0 + 10ms), "NA");
    runTo(t0 + 10s);
    EXPECT_EQ(unit->output(), OutputState::On);
}

// "S" on battery: off when the grace delay is over, back on the wake-up delay after the mains
// return, whenever that is.
TEST_F(UnitPower, SOnBatteryTurnsOffAfterTheGraceDelayAndBackWithTheMains)
{
    struct Case
    {
        const char *name;
        std::optional<std::chrono::milliseconds> mainsBack; // from t0
        Changes expected;
    };
    const Case cases[] = {
        {"mains back during the grace delay", 1100ms, {{1200ms, false}, {1800ms, true}}},
        {"mains back after the output went off", 2000ms, {{1200ms, false}, {2600ms, true}}},
        {"mains never back", std::nullopt, {{1200ms, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        unit->setMains(false, t0);
        runTo(t0);
        ASSERT_EQ(send("S", t0 + 1000ms), "OK");
        EXPECT_EQ(unit->output(), OutputState::TurningOff);
        EXPECT_EQ(send("Q", t0 + 1010ms), "10") << "still on battery, still answering";
        if (c.mainsBack) {
            runTo(t0 + *c.mainsBack);
            unit->setMains(true, t0 + *c.mainsBack);
        }
        runTo(t0 + 60s);
        EXPECT_EQ(changes(), c.expected);
    }
}

TEST_F(UnitPower, TheUnitSleepsWhileItsOutputIsOff)
{
    unit->setMains(false, t0);
    runTo(t0);
    ASSERT_EQ(send("S", t0), "OK");
    runTo(t0 + 200ms);
    ASSERT_EQ(unit->output(), OutputState::Off);
    EXPECT_EQ(send("Y", t0 + 300ms), "<none>");
    unit->setMains(true, t0 + 400ms);
    EXPECT_EQ(runTo(t0 + 500ms), "") << "no \"$\" from a sleeping unit";
    runTo(t0 + 1000ms);
    ASSERT_EQ(unit->output(), OutputState::On);
    EXPECT_EQ(send("Q", t0 + 1100ms), "<none>") << "back from its sleep out of smart mode";
    EXPECT_EQ(send("Y", t0 + 1200ms), "SM");
    EXPECT_EQ(send("Q", t0 + 1300ms), "08");
}

// "@ddd" works on mains; the output returns ddd steps after it went off, the mains there, after
// the wake-up delay.
TEST_F(UnitPower, AtTurnsOffOnMainsAndReturnsAfterItsSteps)
{
    struct Case
    {
        const char *command;
        Changes expected;
    };
    const Case cases[] = {
        {"@000", {{200ms, false}, {800ms, true}}},
        {"@002", {{200ms, false}, {2800ms, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        reset();
        EXPECT_EQ(send(c.command, t0), "OK");
        runTo(t0 + 60s);
        EXPECT_EQ(changes(), c.expected);
    }
}

TEST_F(UnitPower, AtWithoutItsDigitsIsRefused)
{
    EXPECT_EQ(send("@0x", t0), "NA");
    EXPECT_EQ(unit->output(), OutputState::On);
    EXPECT_EQ(send("Y", t0), "SM") << "the next byte is a command again";
}

// The "K" pair: the second "K" more than 1.5 s after the first; no return, mains or not.
TEST_F(UnitPower, TheKPairTurnsOffForGood)
{
    EXPECT_EQ(send("K", t0), "<none>");
    EXPECT_EQ(send("K", t0 + 1000ms), "<none>") << "too soon: it counts as a new first";
    EXPECT_EQ(send("K", t0 + 2000ms), "<none>") << "1.0 s after the last one: too soon again";
    EXPECT_EQ(send("K", t0 + 3600ms), "OK");
    runTo(t0 + 60s);
    EXPECT_EQ(changes(), (Changes{{3800ms, false}}));
    unit->setMains(false, t0 + 61s);
    unit->setMains(true, t0 + 62s);
    runTo(t0 + 120s);
    EXPECT_EQ(unit->output(), OutputState::Off);
}

TEST_F(UnitPower, AnotherCommandBetweenTheTwoKSpoilsThePair)
{
    EXPECT_EQ(send("K", t0), "<none>");
    EXPECT_EQ(send("Q", t0 + 500ms), "08");
    EXPECT_EQ(send("K", t0 + 2000ms), "<none>");
    runTo(t0 + 60s);
    EXPECT_EQ(unit->output(), OutputState::On);
}

TEST_F(UnitPower, DeleteCancelsATurningOffBeforeItHappens)
{
    EXPECT_EQ(send("\x7f", t0), "NA") << "nothing to cancel";
    ASSERT_EQ(send("@000", t0), "OK");
    EXPECT_EQ(send("\x7f", t0 + 100ms), "OK");
    runTo(t0 + 60s);
    EXPECT_TRUE(unit->outputChanges().empty());
    EXPECT_EQ(unit->output(), OutputState::On);
}

TEST_F(UnitPower, TheOutputWaitsForTheReturnCharge)
{
    unit->setReply('f', "010.0");
    ASSERT_EQ(send("@000", t0), "OK");
    runTo(t0 + 3000ms);
    EXPECT_EQ(unit->output(), OutputState::Off) << "10 % is below the return charge of 15 %";
    unit->setReply('f', "016.0");
    runTo(t0 + 5000ms);
    ASSERT_EQ(changes().size(), 2u);
    EXPECT_EQ(changes()[1].second, true);
    EXPECT_LE(changes()[1].first, 4000ms) << "looked at again every second";
}

TEST_F(UnitPower, ACommandCanBeIgnoredOrRefused)
{
    unit->setMains(false, t0);
    unit->setCommandAnswer('S', CommandAnswer::Silent);
    EXPECT_EQ(send("S", t0), "<none>");
    unit->setCommandAnswer('S', CommandAnswer::Refused);
    EXPECT_EQ(send("S", t0), "NA");
    unit->setCommandAnswer('@', CommandAnswer::Silent);
    EXPECT_EQ(send("@000", t0), "<none>") << "its digits are taken in silence too";
    unit->setCommandAnswer('@', CommandAnswer::Refused);
    EXPECT_EQ(send("@000", t0), "NA");
    runTo(t0 + 60s);
    EXPECT_EQ(unit->output(), OutputState::On);
    unit->setCommandAnswer('S', CommandAnswer::Normal);
    EXPECT_EQ(send("S", t0 + 61s), "OK");
}

} // namespace
} // namespace kestrel::sim
