// The one table of the unit's commands and the one decision on whether each may start, as the
// window's buttons and the service both ask it; and which answers of the unit confirm a command.
#include "commands/UnitCommands.h"

#include <gtest/gtest.h>

using namespace kestrel;

namespace {

// The state each row of the first test starts from: load and charge are above their limits and the
// other fields keep their defaults. The first row changes nothing and expects calibration to
// start, so these defaults must raise no refusal of their own. calibrate.stop is still refused
// here, because nothing is calibrating.
ActionConditions ready()
{
    ActionConditions c;
    c.load = 40.0;
    c.charge = 100.0;
    return c;
}

} // namespace

TEST(UnitCommands, EachCommandIsRefusedForItsConditionsWithTheWindowsReasons)
{
    struct Case
    {
        const char *command;
        // Applied to a fresh ready() state, so a row names just what differs from it. A plain
        // function pointer takes lambdas without captures; one that captures would not compile
        // here.
        void (*change)(ActionConditions &);
        const char *reason; // the whole refusal; null: it may start
    };
    // The rows pin the limits from both sides. A load of 34.5 is refused and 35.5 passes, so
    // rounding 34.5 up to 35 before the comparison would break a row. A charge of 99.4 is refused
    // while 99.5 already counts as the 100% the message asks for. An unknown load or charge
    // refuses calibration with the same words as one that is too low.
    const Case cases[] = {
        {"calibrate.start", [](ActionConditions &) {}, nullptr},
        {"calibrate.start", [](ActionConditions &c) { c.load = 34.5; },
         "Перед калибровкой батарей необходимо увеличить нагрузку до 35% или более."},
        {"calibrate.start", [](ActionConditions &c) { c.load = 35.5; }, nullptr},
        {"calibrate.start", [](ActionConditions &c) { c.load.reset(); },
         "Перед калибровкой батарей необходимо увеличить нагрузку до 35% или более."},
        {"calibrate.start", [](ActionConditions &c) { c.charge = 99.4; },
         "Необходимо зарядить батареи до 100%"},
        {"calibrate.start", [](ActionConditions &c) { c.charge = 99.5; }, nullptr},
        {"calibrate.start", [](ActionConditions &c) { c.charge.reset(); },
         "Необходимо зарядить батареи до 100%"},
        {"calibrate.start",
         [](ActionConditions &c) {
             // Three conditions fail at once and all are reported, joined by "; ": mains first,
             // then load, then charge. The order belongs to the decision, not to these
             // assignments, and the load sentence keeps its own full stop before the separator.
             c.load = 10;
             c.charge = 50;
             c.onBattery = true;
         },
         "ИБП питается от батарей, а не от сети; Перед калибровкой батарей необходимо увеличить нагрузку до "
         "35% "
         "или более.; Необходимо зарядить батареи до 100%"},
        {"calibrate.start", [](ActionConditions &c) { c.calibrating = true; }, "идёт калибровка"},
        {"calibrate.start", [](ActionConditions &c) { c.busy = true; }, "выполняется другое действие"},
        {"calibrate.start", [](ActionConditions &c) { c.polling = false; }, "ИБП не опрашивается"},
        {"calibrate.stop", [](ActionConditions &) {}, "калибровка не идёт"},
        {"calibrate.stop", [](ActionConditions &c) { c.calibrating = true; }, nullptr},
        {"calibrate.stop",
         [](ActionConditions &c) {
             // A running calibration is what makes the stop possible, yet another action in
             // progress still holds it back.
             c.calibrating = true;
             c.busy = true;
         },
         "выполняется другое действие"},
        {"calibrate.stop",
         [](ActionConditions &c) {
             // Stopping asks for neither load nor mains, so a calibration can be ended even after
             // the load has dropped to 0 or the unit has gone to battery.
             c.calibrating = true;
             c.load = 0;
             c.onBattery = true;
         },
         nullptr},
        {"test.battery.start", [](ActionConditions &c) { c.onBattery = true; },
         "ИБП питается от батарей, а не от сети"},
        {"test.failure.start", [](ActionConditions &c) { c.onBattery = true; },
         "ИБП питается от батарей, а не от сети"},
        {"test.panel.start", [](ActionConditions &c) { c.onBattery = true; }, nullptr},
        {"test.panel.start", [](ActionConditions &c) { c.load.reset(); }, nullptr},
        {"test.battery.start", [](ActionConditions &c) { c.busy = true; }, "выполняется другое действие"},
        {"test.battery.start", [](ActionConditions &c) { c.calibrating = true; }, "идёт калибровка"},
        {"shutdown.return", [](ActionConditions &c) { c.onBattery = true; }, nullptr},
        {"shutdown.stayoff", [](ActionConditions &c) { c.busy = true; }, "выполняется другое действие"},
        {"shutdown.stop", [](ActionConditions &c) { c.polling = false; }, "ИБП не опрашивается"},
    };
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << row++ << ": " << c.command);
        // The pointer is dereferenced below, so an unknown command name ends the whole test here
        // instead of crashing it.
        const UnitCommand *command = findUnitCommand(c.command);
        ASSERT_NE(command, nullptr);
        ActionConditions now = ready();
        c.change(now);
        const std::optional<QString> refusal = actionRefusal(*command, now);
        // The streamed text is built just when the expectation fails, which is when refusal holds
        // a value, so reading it there is valid. In the other branch a missing refusal compares
        // unequal to the text and fails the row.
        if (c.reason == nullptr)
            EXPECT_FALSE(refusal) << refusal->toStdString();
        else
            EXPECT_EQ(refusal, QString::fromUtf8(c.reason));
    }
    // A setting's change has the common conditions only.
    ActionConditions now = ready();
    now.onBattery = true;
    now.load.reset();
    EXPECT_FALSE(actionRefusal(settingChange(), now));
    // The state is still on battery with no load known, and the expected text names the busy unit
    // alone, so neither of those adds a reason.
    now.busy = true;
    EXPECT_EQ(actionRefusal(settingChange(), now), QStringLiteral("выполняется другое действие"));
}

TEST(UnitCommands, OnlyTheUnitsConfirmationIsSuccess)
{
    struct Case
    {
        CommandKind kind;
        // The rows keep the answer in two forms: raw is everything that arrived, reply is what is
        // left without the alert characters. "!OK" therefore comes with reply "OK", and a lone "*"
        // with an empty reply.
        QByteArray sent, reply, raw;
        bool confirmed;
    };
    const QByteArray del(1, '\x7F');
    // The same "*" is judged by what was sent: after "W" or "D" it confirms nothing, after "@000"
    // it does. Silence, where both reply and raw are empty, is no success for any kind of command
    // tried here.
    const Case cases[] = {
        {CommandKind::Test, "W", "OK", "OK", true},
        {CommandKind::Test, "W", "NA", "NA", false},
        {CommandKind::Test, "W", "NO", "NO", false},
        {CommandKind::Test, "A", "", "", false},     // silence
        {CommandKind::Test, "W", "", "*", false},    // "*" is an alert here, no confirmation
        {CommandKind::Test, "W", "OK", "!OK", true}, // an alert inside the reply
        {CommandKind::CalibrationStart, "D", "OK", "OK", true},
        {CommandKind::CalibrationStart, "D", "NA", "NA", false},
        {CommandKind::CalibrationStart, "D", "NO", "NO", false},
        {CommandKind::CalibrationStop, "D", "", "", false},
        {CommandKind::CalibrationStop, "D", "", "*", false},
        {CommandKind::TurnOff, "S", "OK", "OK", true},
        {CommandKind::TurnOff, "S", "NA", "NA", false},
        {CommandKind::TurnOff, "@000", "", "*", true}, // an older unit's confirmation
        {CommandKind::TurnOff, "@000", "NO", "NO", false},
        {CommandKind::TurnOff, "K", "", "", false},
        {CommandKind::TurnOff, del, "OK", "OK", true},
    };
    int row = 0;
    for (const Case &c : cases) {
        // Shows raw rather than reply, because silence and "*" have the same empty reply and could
        // not be told apart in a failure message.
        SCOPED_TRACE(::testing::Message()
                     << "row " << row++ << ": " << c.sent.toStdString() << " -> " << c.raw.toStdString());
        EXPECT_EQ(unitConfirms(c.kind, c.sent, c.reply, c.raw), c.confirmed);
    }
}
