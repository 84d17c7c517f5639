#include "monitor/UnitActions.h"

#include "common/Cp1251.h"
#include "common/Waits.h"
#include "commands/UnitCommands.h"
#include "protocol/CommandExchange.h"
#include "protocol/TurnOffReply.h"

#include <chrono>

namespace kestrel::unitactions {
namespace {

using Clock = std::chrono::steady_clock;

// A turning-off command's exchange, with its line in the message list and the log; true when
// the unit confirmed.
bool exchangeTold(ActionSteps &steps, const QByteArray &command, const QString &shownAs)
{
    const QByteArray raw = steps.exchange(command);
    const QByteArray reply = raw == absentReply() ? raw : steps.withoutAlerts(raw).trimmed();
    const bool confirmed = confirmsTurnOff(command, reply, raw);
    // An older unit's "*" is its confirmation here, not an alert.
    const QByteArray shown = confirmed && reply.isEmpty() ? raw.trimmed() : reply;
    steps.message(QStringLiteral(" %1 -> %2").arg(shownAs, fromCp1251(shown)), true);
    return confirmed;
}

// A test's or the calibration's exchange: true when the unit answered "OK". Anything else
// ("NA", "NO", silence) is one line, in the messages and the log, with what the unit said.
bool exchangeConfirmed(ActionSteps &steps, CommandKind kind, const QByteArray &command,
                       const QString &shownAs)
{
    const QByteArray raw = steps.exchange(command);
    const QByteArray reply = raw == absentReply() ? raw : steps.withoutAlerts(raw);
    if (unitConfirms(kind, command, reply, raw))
        return true;
    const QString said = raw == absentReply()
                             ? QStringLiteral("ИБП не ответил")
                             : QStringLiteral("ИБП ответил «%1»").arg(fromCp1251(reply.trimmed()));
    steps.message(QStringLiteral(" %1: не выполнено, %2").arg(shownAs.trimmed(), said), true);
    return false;
}

void tell(const Confirmation &confirmed, bool value)
{
    if (confirmed)
        confirmed->store(value);
}

// The status register's "on mains" (bit 0x08 without 0x10); false when it cannot be read.
bool onMains(const QByteArray &status)
{
    bool ok = false;
    const uint bits = status.toUInt(&ok, 16);
    return ok && status.size() == 2 && (bits & 0x08) != 0 && (bits & 0x10) == 0;
}

// Pauses polling around `body` as every user action does.
ActionRunner::Body paused(std::function<void(ActionSteps &)> body)
{
    return [body = std::move(body)](ActionSteps &steps) {
        steps.pausePolling();
        steps.wait(waits::Settle);
        body(steps);
        steps.wait(waits::Settle);
        steps.resumePolling();
    };
}

} // namespace

ActionRunner::Body unitTest(char command, QString caption, Confirmation confirmed)
{
    return paused([command, caption = std::move(caption), confirmed](ActionSteps &steps) {
        // The line is written before the command, so it is there even when the UPS is silent.
        steps.message(QStringLiteral(" ") + caption, true);
        tell(confirmed, exchangeConfirmed(steps, CommandKind::Test, QByteArray(1, command), caption));
    });
}

ActionRunner::Body switchCalibration(bool starting, Confirmation confirmed)
{
    return paused([starting, confirmed](ActionSteps &steps) {
        const QString line =
            starting ? QStringLiteral(" калибровка") : QStringLiteral(" калибровка отменена");
        steps.message(line, starting);
        tell(confirmed,
             exchangeConfirmed(steps, starting ? CommandKind::CalibrationStart : CommandKind::CalibrationStop,
                               "D", line));
    });
}

ActionRunner::Body turnOffWithReturn(Confirmation confirmed)
{
    return paused([confirmed](ActionSteps &steps) {
        steps.message(QStringLiteral(" Выключение выхода ИБП с включением при сети"), true);
        const QByteArray raw = steps.exchange("Q");
        const QByteArray status = raw == absentReply() ? QByteArray() : steps.withoutAlerts(raw).trimmed();
        // On mains the unit refuses "S"; "@000" turns the output off there too, and on again as
        // soon as the mains are there (after 0 × 6 minutes).
        bool ok = false;
        if (!onMains(status))
            ok = exchangeTold(steps, "S", QStringLiteral("S"));
        if (!ok)
            ok = exchangeTold(steps, "@000", QStringLiteral("@000"));
        confirmed->store(ok);
    });
}

ActionRunner::Body turnOffForGood(Confirmation confirmed)
{
    return paused([confirmed](ActionSteps &steps) {
        steps.message(QStringLiteral(" Выключение выхода ИБП без включения"), true);
        // Both "K" or neither: a cancel waits for the second.
        ActionSteps::Uninterrupted whole(steps);
        const auto first = Clock::now();
        steps.checkAlerts(steps.exchange("K"));
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(first + waits::KillPairGap - Clock::now());
        if (left.count() > 0)
            steps.wait(left);
        confirmed->store(exchangeTold(steps, "K", QStringLiteral("K, K")));
    });
}

ActionRunner::Body cancelTurnOff(Confirmation confirmed)
{
    return paused([confirmed](ActionSteps &steps) {
        steps.message(QStringLiteral(" Отмена выключения выхода ИБП"), true);
        confirmed->store(exchangeTold(steps, QByteArray(1, '\x7F'), QStringLiteral("DEL")));
    });
}

bool isPowerCommand(const QByteArray &name)
{
    const UnitCommand *command = findUnitCommand(name);
    return command != nullptr && command->kind == CommandKind::TurnOff;
}

ActionRunner::Body commandBody(const UnitCommand &command, Confirmation confirmed)
{
    switch (command.kind) {
    case CommandKind::Test:
        return unitTest(command.bytes[0], QString::fromUtf8(command.caption), std::move(confirmed));
    case CommandKind::CalibrationStart:
    case CommandKind::CalibrationStop:
        return switchCalibration(command.kind == CommandKind::CalibrationStart, std::move(confirmed));
    case CommandKind::TurnOff:
        return powerCommand(command.nutName, std::move(confirmed));
    case CommandKind::Setting:
        break; // a setting's body is made from its value (UnitSettings)
    }
    return {};
}

ActionRunner::Body powerCommand(const QByteArray &name, Confirmation confirmed)
{
    if (name == "shutdown.return")
        return turnOffWithReturn(std::move(confirmed));
    if (name == "shutdown.stayoff")
        return turnOffForGood(std::move(confirmed));
    if (name == "shutdown.stop")
        return cancelTurnOff(std::move(confirmed));
    return {};
}

} // namespace kestrel::unitactions
