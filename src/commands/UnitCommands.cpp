/*
 * Holds the table of unit commands and decides from it whether an action may start and whether the
 * unit's reply confirms it. A caller looks up a command, or takes settingChange(), fills an
 * ActionConditions and passes both to actionRefusal(). After sending, unitConfirms() judges the
 * reply by the command's kind. The table is constant and the functions keep no state, so the
 * decision depends on the arguments alone.
 */
#include "commands/UnitCommands.h"

#include "protocol/NumberReading.h"
#include "protocol/TurnOffReply.h"
#include "unit/UnitState.h"

#include <QStringList>
#include <algorithm>

namespace kestrel {
namespace {

// By NUT name, as LIST CMD gives them.
constexpr UnitCommand kCommands[] = {
    {"calibrate.start", "Start runtime calibration", "калибровка", "D", CommandKind::CalibrationStart, false,
     true},
    {"calibrate.stop", "Stop runtime calibration", "калибровка отменена", "D", CommandKind::CalibrationStop,
     false, false},
    {"shutdown.return", "Turn off the load and return when power is back",
     "Выключение выхода ИБП с включением при сети", "S", CommandKind::TurnOff, true, false},
    {"shutdown.stayoff", "Turn off the load and remain off", "Выключение выхода ИБП без включения", "K",
     CommandKind::TurnOff, true, false},
    {"shutdown.stop", "Stop a shutdown in progress", "Отмена выключения выхода ИБП", "\x7F",
     CommandKind::TurnOff, true, false},
    {"test.battery.start", "Start a battery test", "Тест батарей", "W", CommandKind::Test, false, true},
    {"test.failure.start", "Start a simulated power failure", "Имитация сбоя питания", "U", CommandKind::Test,
     false, true},
    {"test.panel.start", "Start testing the UPS panel", "Тест индикации", "A", CommandKind::Test, false,
     false},
};

// Kept outside kCommands, so it is not listed among the commands; its kind and flags leave only
// the calibration, busy and polling checks in actionRefusal() to apply.
constexpr UnitCommand kSetting{"", "", "", "", CommandKind::Setting, false, false};

// A missing reading never holds. The clamp comes after rounding, so a reading that rounds to 104
// counts as 100 and still meets an exact wish for 100.
bool percentHolds(std::optional<double> value, int wanted, bool exactly)
{
    if (!value)
        return false;
    const int position = std::clamp(roundHalfEven(*value), 0, 100);
    return exactly ? position == wanted : position >= wanted;
}

} // namespace

std::span<const UnitCommand> unitCommands()
{
    return kCommands;
}

const UnitCommand *findUnitCommand(QByteArrayView nutName)
{
    // The match is exact, case included. The pointer returned leads into the static table, so it
    // stays valid and must not be freed.
    for (const UnitCommand &c : kCommands) {
        if (nutName == QByteArrayView(c.nutName))
            return &c;
    }
    return nullptr;
}

const UnitCommand &settingChange()
{
    return kSetting;
}

ActionConditions unitConditions(const UnitSnapshot &unit)
{
    // Only the unit's readings are filled in; busy, polling and calibrating keep their defaults
    // (false, true, false) until the caller sets them.
    ActionConditions c;
    c.load = unit.loadPercent();
    c.charge = unit.chargePercent();
    c.onBattery = unit.flag(StatusFlag::OnBattery);
    return c;
}

bool calibrationLoadHolds(std::optional<double> load)
{
    return percentHolds(load, kCalibrationLoad, false);
}

bool calibrationChargeHolds(std::optional<double> charge)
{
    return percentHolds(charge, kCalibrationCharge, true);
}

std::optional<QString> actionRefusal(const UnitCommand &command, const ActionConditions &now)
{
    // Judged first because a running calibration, which refuses every other command below, is the
    // very thing a stop needs. Polling is not checked here, so a calibration can be stopped while
    // polling is paused.
    if (command.kind == CommandKind::CalibrationStop) {
        if (!now.calibrating)
            return QStringLiteral("калибровка не идёт");
        if (now.busy)
            return QStringLiteral("выполняется другое действие");
        return std::nullopt;
    }
    if (now.calibrating)
        return QStringLiteral("идёт калибровка");
    if (now.busy)
        return QStringLiteral("выполняется другое действие");
    if (!now.polling)
        return QStringLiteral("ИБП не опрашивается");
    // From here the reasons add up instead of returning at the first: a calibration asked for on
    // battery at 20 % load and 90 % charge gets all three.
    QStringList why;
    // The battery's test, the simulated failure and the calibration start from the mains.
    if (command.needsMains && now.onBattery)
        why << QStringLiteral("ИБП питается от батарей, а не от сети");
    if (command.kind == CommandKind::CalibrationStart) {
        // The notes the calibration page shows under its button, in the same words.
        if (!calibrationLoadHolds(now.load))
            why << QStringLiteral(
                "Перед калибровкой батарей необходимо увеличить нагрузку до 35% или более.");
        if (!calibrationChargeHolds(now.charge))
            why << QStringLiteral("Необходимо зарядить батареи до 100%");
    }
    if (why.isEmpty())
        return std::nullopt;
    return why.join(QStringLiteral("; "));
}

bool unitConfirms(CommandKind kind, QByteArrayView sent, QByteArrayView reply, QByteArrayView raw)
{
    if (kind == CommandKind::TurnOff)
        return confirmsTurnOff(sent, reply, raw);
    // Trimming drops a line ending around the reply; an empty reply differs from "OK" and so
    // confirms nothing.
    return reply.trimmed() == "OK";
}

} // namespace kestrel
