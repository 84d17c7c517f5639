#include "monitor/HeadlessActions.h"

#include "common/Cp1251.h"
#include "common/Waits.h"
#include "display/ReplyRules.h"
#include "monitor/UnitActions.h"
#include "commands/UnitCommands.h"
#include "monitor/UnitSettings.h"
#include "protocol/CommandExchange.h"
#include "protocol/EditRules.h"
#include "protocol/PollLoop.h"
#include "unit/UnitState.h"

namespace kestrel {
namespace {

// The status register's calibration bit, from a "Q" reply; nothing when it is no status.
std::optional<bool> calibratingBit(const QByteArray &status)
{
    bool ok = false;
    const uint bits = status.toUInt(&ok, 16);
    if (!ok || status.size() != 2)
        return std::nullopt;
    return (bits & static_cast<uint>(StatusFlag::Calibrating)) != 0;
}

} // namespace

HeadlessActions::HeadlessActions(ActionServices services, TSThread &poller, ReplyRules &rules,
                                 const UnitState &unit)
    : m_actions(std::move(services)), m_poller(poller), m_rules(rules), m_unit(unit)
{
}

std::optional<QString> HeadlessActions::remoteRefusal(const RemoteRequest &request)
{
    const UnitCommand *command = request.setting ? &settingChange() : findUnitCommand(request.command);
    if (command == nullptr)
        return QStringLiteral("команда не выполняется");
    ActionConditions now = unitConditions(*m_unit.snapshot());
    now.busy = m_busy;
    now.polling = m_poller.Polling == 1;
    now.calibrating = m_poller.Calibrating == 1;
    return actionRefusal(*command, now);
}

void HeadlessActions::startRemote(const RemoteRequest &request, std::function<void(bool confirmed)> done)
{
    auto confirmed = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false); // a stop found the unit calibrating no more
    const UnitCommand *command = request.setting ? &settingChange() : findUnitCommand(request.command);
    if (command == nullptr) {
        done(false);
        return;
    }
    const CommandKind kind = command->kind;
    ActionRunner::Body body = kind == CommandKind::Setting ? settingBody(request, confirmed)
                              : kind == CommandKind::CalibrationStop
                                  ? stopBody(confirmed, ended)
                                  : unitactions::commandBody(*command, confirmed);
    m_busy = true;
    const auto token =
        m_actions.run(std::move(body), [this, confirmed, ended, done, kind](ActionOutcome outcome) {
            m_busy = false;
            const bool ok = outcome == ActionOutcome::Done && confirmed->load();
            // The calibration runs from the unit's "OK" on, as it ends with the stop's or
            // with the unit saying it runs none.
            if (kind == CommandKind::CalibrationStart && ok)
                m_poller.Calibrating = 1;
            if (kind == CommandKind::CalibrationStop && (ok || ended->load()))
                m_poller.Calibrating = 0;
            done(ok);
        });
    if (token == nullptr) { // no port in use yet, or closing: nothing ran
        m_busy = false;
        done(false);
    }
}

ActionRunner::Body HeadlessActions::stopBody(std::shared_ptr<std::atomic<bool>> confirmed,
                                             std::shared_ptr<std::atomic<bool>> ended)
{
    const ActionRunner::Body stop = unitactions::switchCalibration(false, confirmed);
    return [stop, ended](ActionSteps &steps) {
        // "D" to a unit that no longer calibrates starts a calibration: the status is read
        // first, and "D" goes out only while its calibration bit is set.
        steps.pausePolling();
        steps.wait(waits::Settle);
        const QByteArray raw = steps.exchange("Q");
        const QByteArray status = raw == absentReply() ? raw : steps.withoutAlerts(raw).trimmed();
        const std::optional<bool> calibrating = calibratingBit(status);
        if (calibrating == std::optional(false)) {
            ended->store(true);
            steps.message(QStringLiteral(" калибровка не отменена: ИБП её не ведёт (состояние %1)")
                              .arg(fromCp1251(status)),
                          true);
        } else if (!calibrating) {
            steps.message(QStringLiteral(" калибровка не отменена: состояние ИБП не прочитано («%1»)")
                              .arg(fromCp1251(status)),
                          true);
        }
        steps.wait(waits::Settle);
        steps.resumePolling();
        if (calibrating == std::optional(true))
            stop(steps);
    };
}

ActionRunner::Body HeadlessActions::settingBody(const RemoteRequest &request,
                                                std::shared_ptr<std::atomic<bool>> reached)
{
    const char command = request.unitCommand;
    const int textLength = textEntryLength(command);
    const QByteArray target = request.unitValue.trimmed();
    const QByteArray text = toCp1251(padText(fromCp1251(request.unitValue), textLength));
    const QString name = QString::fromUtf8(request.command);
    const QString value = QString::fromUtf8(request.value);
    return [this, command, textLength, target, text, name, value, reached](ActionSteps &steps) {
        // As the window's panel: the value is read as it opens, then written or stepped.
        unitsettings::beginEdit(steps, waits::EditDrained);
        const QByteArray raw = steps.exchange(QByteArray(1, command));
        QByteArray current = raw == absentReply() ? raw : steps.withoutAlerts(raw);
        if (textLength > 0) {
            if (current != absentReply() && isTextValue(current)) {
                unitsettings::writeText(steps, command, text);
                current = text; // as the window's field shows it after OK
                reached->store(true);
            }
        } else {
            current = unitsettings::stepTo(steps, m_poller, command, target, current, {});
            reached->store(current.trimmed() == target);
        }
        // What the unit reads now is the model's at once (before the wind-up tells the client),
        // not only from the poll list's next read.
        if (current != absentReply()) {
            steps.onGui([this, command, shown = fromCp1251(current)] {
                if (!shown.isEmpty())
                    m_rules.editReply(command, shown);
            });
        }
        if (!reached->load())
            steps.message(QStringLiteral(" Значение %1 = %2 не установлено: ИБП читает «%3».")
                              .arg(name, value, fromCp1251(current.trimmed())),
                          true);
        unitsettings::endEdit(steps);
        steps.resumePolling();
    };
}

} // namespace kestrel
