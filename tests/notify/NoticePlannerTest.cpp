/*
 * Drives NoticePlanner with scripts of unit states and checks which desktop notification, if any,
 * each change gives. runScript owns the clock and the planner. For each Step it moves the clock,
 * changes a copy of the last state, hands both states to NoticePlanner::step, and keeps the copy
 * as the next starting point. State and time therefore build up through a script: a step's
 * expected result depends on the steps before it, and inserting or reordering steps shifts the
 * later outage lengths and repeat limits. The last test checks the duration texts on their own.
 */
#include "notify/NoticePlanner.h"

#include <gtest/gtest.h>

using namespace kestrel;

namespace {

// Ends the titles expected for connectedUnit(), so its model and port must match the ones set
// there.
const QString kUnit = QStringLiteral("ИБП Smart-UPS 700 (COM1)");

UnitSnapshot connectedUnit()
{
    UnitSnapshot u;
    u.link = LinkPhase::Connected;
    u.portName = QStringLiteral("COM1");
    u.model = QStringLiteral("Smart-UPS 700");
    // The expected texts take the runtime of 30 min from this reading and the charge of 12 % from
    // the next one.
    u.replies['j'] = UnitReading{QStringLiteral("0030:"), QStringLiteral("30"), {}};
    u.replies['f'] = UnitReading{QStringLiteral("012.0"), QStringLiteral("12.0"), {}};
    return u;
}

struct Step
{
    const char *name;
    qint64 afterSeconds; // since the previous step
    // Applied to a copy of the state the previous step left, so it sets only what differs.
    std::function<void(UnitSnapshot &)> change;
    // Expected notification; an empty summary means none.
    QString summary;
    // Compared in full, line breaks included; like the urgency, it is not looked at when the
    // summary is empty.
    QString body;
    int urgency = 1;
};

std::function<void(UnitSnapshot &)> alerts(std::initializer_list<char> chars)
{
    // The closure holds the list but not its characters, which last until the end of the full
    // expression with the braces. The scripts build and run it within one runScript call, which
    // keeps to that.
    return [chars](UnitSnapshot &u) {
        for (const char c : chars)
            u.alerts[c] += 1;
    };
}

void runScript(const std::vector<Step> &steps, UnitSnapshot unit = connectedUnit())
{
    // Starts 30 s before midnight, so a script longer than that crosses into the next day and
    // outage lengths must not depend on the date staying the same.
    ManualClock clock(QDateTime(QDate(2026, 3, 2), QTime(23, 59, 30)));
    NoticePlanner planner(clock);
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // Time moves before the change, so the planner sees the change afterSeconds after the
        // previous one.
        clock.advanceSeconds(step.afterSeconds);
        UnitSnapshot next = unit;
        step.change(next);
        // Events show only as differences between the two states: a counter that went up, a link
        // phase or flag that changed. The old state must still be intact here, so it is replaced
        // after the call.
        const std::optional<Notice> notice = planner.step(unit, next);
        unit = next;
        if (step.summary.isEmpty()) {
            EXPECT_FALSE(notice.has_value()) << (notice ? notice->summary.toStdString() : std::string());
            continue;
        }
        // Leaves runScript on failure, since the notice is dereferenced below; the calling test
        // then goes on after its runScript call.
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(notice->summary, step.summary);
        EXPECT_EQ(notice->body, step.body);
        EXPECT_EQ(notice->urgency, step.urgency);
    }
}

} // namespace

TEST(NoticePlanner, TextsUrgencyAndOncePerMinuteForEachKind)
{
    const QString lostBody =
        QStringLiteral("Сбой сети: ИБП работает от батареи. Её хватит примерно на 30 мин.");
    // The delays add up to 0, 20, 115, 125 and 130 s for the first five steps. The return at 115 s
    // reports 1 min 55 s because the outage counts from the first loss, not from the repeat at 20
    // s. The repeat is merged, while the loss at 125 s is told again.
    runScript({
        {"mains lost", 0, alerts({'!'}), QStringLiteral("Сбой сети — ") + kUnit, lostBody, 2},
        {"lost again within the minute", 20, alerts({'!'}), {}, {}},
        {"mains back after 1:55", 95, alerts({'$'}), QStringLiteral("Сеть восстановлена — ") + kUnit,
         QStringLiteral("Сеть восстановлена: ИБП работал от батареи 1 мин 55 с."), 1},
        {"lost: a minute after the last one sent", 10, alerts({'!'}), QStringLiteral("Сбой сети — ") + kUnit,
         lostBody, 2},
        // Not a repeat: it undoes the mains lost just told, so the desktop's last word is true.
        {"back within a minute of the last back, after a lost", 5, alerts({'$'}),
         QStringLiteral("Сеть восстановлена — ") + kUnit,
         QStringLiteral("Сеть восстановлена: ИБП работал от батареи 5 с."), 1},
        {"battery low and replace battery in one step", 60, alerts({'%', '#'}),
         QStringLiteral("Батарея разряжена — ") + kUnit,
         QStringLiteral("Батарея разряжена: заряд 12 %, осталось около 30 мин. Сохраните работу.\n"
                        "ИБП сообщает, что батарею пора заменить."),
         2},
        {"alarm", 1, alerts({'?'}), QStringLiteral("Аварийное состояние — ") + kUnit,
         QStringLiteral("ИБП сообщает об аварийном состоянии."), 1},
        {"other alerts make none", 1, alerts({'|', '=', '&', '*', '+'}), {}, {}},
        {"link lost", 1, [](UnitSnapshot &u) { u.link = LinkPhase::Lost; },
         QStringLiteral("Связь с ИБП потеряна — ") + kUnit,
         QStringLiteral("ИБП на COM1 не отвечает; Kestrel подключится снова, когда он появится."), 1},
        {"link back", 1, [](UnitSnapshot &u) { u.link = LinkPhase::Connected; },
         QStringLiteral("Связь с ИБП восстановлена — ") + kUnit,
         QStringLiteral("ИБП на COM1 снова отвечает."), 1},
        {"calibration starts", 1, [](UnitSnapshot &u) { u.calibrating = 1; }, {}, {}},
        {"calibration cancelled", 1, [](UnitSnapshot &u) { u.calibrating = 0; },
         QStringLiteral("Калибровка окончена — ") + kUnit, QStringLiteral("Калибровка батареи отменена."), 1},
        {"calibration starts again", 1, [](UnitSnapshot &u) { u.calibrating = 1; }, {}, {}},
        {"calibration finished by the unit, a minute on", 61,
         [](UnitSnapshot &u) {
             // The flag dropping alone reads as a cancelled calibration, as four steps earlier in
             // this script's cancelled case; the counter going up in the same step makes it a
             // finished one. The step comes 62 s after the cancelled notice, outside the minute in
             // which a repeat is merged.
             u.calibrating = 0;
             ++u.calibrationsFinished;
         },
         QStringLiteral("Калибровка окончена — ") + kUnit,
         QStringLiteral("Калибровка батареи успешно закончена."), 1},
        {"forced shutdown", 1, [](UnitSnapshot &u) { u.forcedShutdown = true; },
         QStringLiteral("Принудительное выключение — ") + kUnit,
         QStringLiteral(
             "Сетевой клиент потребовал выключения (FSD): компьютеры, питаемые от ИБП, выключаются."),
         1},
        {"readings alone make none",
         1,
         [](UnitSnapshot &u) { u.replies['L'].raw = QStringLiteral("230.0"); },
         {},
         {}},
        // The mains lost at 125 s was sent, and the back at 130 s ended that outage.
        {"lost again, a new outage", 1, alerts({'!'}), QStringLiteral("Сбой сети — ") + kUnit, lostBody, 2},
        {"back after 1:01 (past midnight)", 61, alerts({'$'}),
         QStringLiteral("Сеть восстановлена — ") + kUnit,
         QStringLiteral("Сеть восстановлена: ИБП работал от батареи 1 мин 1 с."), 1},
    });
}

TEST(NoticePlanner, SeveralEventsInOneStepMakeOneNotification)
{
    // The body follows importance too: loss, battery, link. In the last step the loss comes 30 s
    // after the previous one and is left out, and the link, still lost since the step before, is
    // no new event.
    runScript({
        {"three mains lost at once", 0, [](UnitSnapshot &u) { u.alerts['!'] += 3; },
         QStringLiteral("Сбой сети — ") + kUnit,
         QStringLiteral("Сбой сети: ИБП работает от батареи. Её хватит примерно на 30 мин."), 2},
        // The most important event names the notification, whatever the order of the changes.
        {"replace battery, then mains lost and link lost", 120,
         [](UnitSnapshot &u) {
             // Set in a different order from the one the body must have, so the planner cannot
             // pass by keeping the order of the changes.
             u.alerts['#'] += 1;
             u.alerts['!'] += 1;
             u.link = LinkPhase::Lost;
         },
         QStringLiteral("Сбой сети — ") + kUnit,
         QStringLiteral("Сбой сети: ИБП работает от батареи. Её хватит примерно на 30 мин.\n"
                        "ИБП сообщает, что батарею пора заменить.\n"
                        "ИБП на COM1 не отвечает; Kestrel подключится снова, когда он появится."),
         2},
        // A rate-limited kind leaves the others of the same step alone.
        {"mains lost again with the alarm", 30, alerts({'!', '?'}),
         QStringLiteral("Аварийное состояние — ") + kUnit,
         QStringLiteral("ИБП сообщает об аварийном состоянии."), 1},
    });
}

TEST(NoticePlanner, OnlyRepeatsAreMergedSoTheLastWordMatchesTheUnit)
{
    const QString lost = QStringLiteral("Сбой сети — ") + kUnit;
    const QString lostBody =
        QStringLiteral("Сбой сети: ИБП работает от батареи. Её хватит примерно на 30 мин.");
    const QString back = QStringLiteral("Сеть восстановлена — ") + kUnit;
    // Sets the status reply along with the alerts, because a step with both '!' and '$' needs a
    // final state: "10" goes with a unit left on battery, "08" with one back on line.
    const auto status = [](const char *q, std::initializer_list<char> chars) {
        return [q, chars](UnitSnapshot &u) {
            u.replies['Q'] = UnitReading{QString::fromLatin1(q), {}, {}};
            for (const char c : chars)
                u.noteAlert(c);
        };
    };
    // Steps are 10 s apart. The loss at 20 s is told since a return was told in between; the
    // return at 50 s reports 30 s, counted from that loss, so neither the repeat at 30 s nor the
    // brief return at 40 s restarts the outage. At 60 s the last word is still "back", so nothing
    // is said, and the loss at 70 s is told although only 50 s have passed since the last one.
    runScript({
        {"mains lost", 0, status("10", {'!'}), lost, lostBody, 2},
        {"back 10 s later", 10, status("08", {'$'}), back,
         QStringLiteral("Сеть восстановлена: ИБП работал от батареи 10 с."), 1},
        {"lost again 10 s later: always told", 10, status("10", {'!'}), lost, lostBody, 2},
        {"a repeat of the same kind is merged", 10, status("10", {'!'}), {}, {}},
        {"back and lost again in one step: on battery is the last word",
         10,
         status("10", {'$', '!'}),
         {},
         {}},
        {"lost and back in one step: back is the last word", 10, status("08", {'!', '$'}), back,
         QStringLiteral("Сеть восстановлена: ИБП работал от батареи 30 с."), 1},
        {"lost and back again, on line at the end", 10, status("08", {'!', '$'}), {}, {}},
        {"then lost for good", 10, status("10", {'!'}), lost, lostBody, 2},
    });
}

TEST(NoticePlanner, WhatIsNotKnownIsLeftOut)
{
    // The title falls back to a plain "ИБП", and each unknown figure takes its whole phrase with
    // it. All four steps happen at the same moment, which also shows that different kinds do not
    // hold each other back.
    UnitSnapshot bare; // no model, no port, no readings
    bare.link = LinkPhase::Connected;
    runScript(
        {
            {"mains back without a mains lost seen", 0, alerts({'$'}),
             QStringLiteral("Сеть восстановлена — ИБП"), QStringLiteral("Сеть восстановлена."), 1},
            {"battery low without readings", 0, alerts({'%'}), QStringLiteral("Батарея разряжена — ИБП"),
             QStringLiteral("Батарея разряжена. Сохраните работу."), 2},
            {"mains lost without a runtime", 0, alerts({'!'}), QStringLiteral("Сбой сети — ИБП"),
             QStringLiteral("Сбой сети: ИБП работает от батареи."), 2},
            {"link lost without a port", 0, [](UnitSnapshot &u) { u.link = LinkPhase::Lost; },
             QStringLiteral("Связь с ИБП потеряна — ИБП"),
             QStringLiteral("ИБП не отвечает; Kestrel подключится снова, когда он появится."), 1},
        },
        bare);

    // The first connection after the start and a search that goes on are not events.
    runScript(
        {
            {"found", 0, [](UnitSnapshot &u) { u.link = LinkPhase::Connected; }, {}, {}},
            {"searching again", 0, [](UnitSnapshot &u) { u.link = LinkPhase::Searching; }, {}, {}},
        },
        [] {
            UnitSnapshot u = connectedUnit();
            // Connected counts as a link restored only after Lost, so a script for the first
            // connection has to begin in Searching.
            u.link = LinkPhase::Searching;
            return u;
        }());
}

TEST(NoticePlanner, DurationTexts)
{
    // Zero parts are left out, and seconds are dropped once there are hours: 90061 s is 25 h, 1
    // min and 1 s, and gives "25 ч 1 мин", with no days. A negative span counts as zero.
    const struct
    {
        qint64 seconds;
        const char *text;
    } cases[] = {{0, "0 с"},          {59, "59 с"},          {60, "1 мин"},
                 {61, "1 мин 1 с"},   {3599, "59 мин 59 с"}, {3600, "1 ч"},
                 {3660, "1 ч 1 мин"}, {90061, "25 ч 1 мин"}, {-5, "0 с"}};
    for (const auto &c : cases)
        EXPECT_EQ(NoticePlanner::durationText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}
