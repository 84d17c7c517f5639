#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrel {

struct UnitSnapshot;

// What a command of the unit does, which decides its conditions and how its end is judged.
enum class CommandKind {
    Test,             // one of the unit's own tests
    CalibrationStart, // "D" while the unit does not calibrate
    CalibrationStop,  // "D" while it does
    TurnOff,          // the output's turning-off commands and their cancel
    Setting,          // a setting's change (no command of its own: settingChange())
};

// One of the unit's commands as everyone who runs it knows it: the network by its NUT name,
// the window by its button's caption (also the message line's text), the unit by its bytes.
struct UnitCommand
{
    const char *nutName;     // "test.battery.start"
    const char *description; // NUT's GET CMDDESC
    const char *caption;     // the window's button, or the message line of an action without one
    const char *bytes;       // what goes to the unit first
    CommandKind kind;
    bool turnsOff;   // offered over the network only when server.ini allows it
    bool needsMains; // refused while the unit runs on its battery
};

// Every command, in the order NUT's LIST CMD gives them (by name).
std::span<const UnitCommand> unitCommands();
// The command of that NUT name; null for any other.
const UnitCommand *findUnitCommand(QByteArrayView nutName);
// A setting's change, for the decision below: none of the table's commands.
const UnitCommand &settingChange();

// What decides whether a command may start now: the program's own state and the unit's
// last polled readings.
struct ActionConditions
{
    bool busy = false;            // another action is asked for or under way
    bool polling = true;          // polling runs (not paused by a page, a panel or a lost link)
    bool calibrating = false;     // a calibration started here runs
    std::optional<double> load;   // "P", percent
    std::optional<double> charge; // "f", percent
    bool onBattery = false;       // the status says the unit runs on its battery
};

// The unit's part of the conditions, as the model last saw it.
ActionConditions unitConditions(const UnitSnapshot &unit);

// The calibration's load and charge conditions, on the readings rounded as the window's
// gauges show them: a load of 35 % or more, a charge of exactly 100 %.
inline constexpr int kCalibrationLoad = 35;
inline constexpr int kCalibrationCharge = 100;
bool calibrationLoadHolds(std::optional<double> load);
bool calibrationChargeHolds(std::optional<double> charge);

// Why `command` may not start now (the reasons the window's buttons give, joined by "; "),
// or nothing when it may. The one decision for the window's buttons and the service alike.
std::optional<QString> actionRefusal(const UnitCommand &command, const ActionConditions &now);

// Whether the unit took a command of that kind: `sent` is what went out, `reply` its reply
// without alert characters, `raw` as it came. "OK" for every command; the turning-off ones
// also take an older unit's "*" (confirmsTurnOff). "NA", "NO" and silence confirm nothing.
bool unitConfirms(CommandKind kind, QByteArrayView sent, QByteArrayView reply, QByteArrayView raw);

} // namespace kestrel
