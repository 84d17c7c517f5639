/*
 * Answers requests that arrive over the network and runs the accepted ones through the objects
 * behind the window's own buttons. remoteRefusal makes its checks in order and returns the first
 * reason against a request; startRemote hands the request to the setting edit, the power command,
 * a test or the calibration. It does not call remoteRefusal itself, so a caller that wants the
 * answer has to ask first. The clicks share the decision through gate, which the constructor
 * installs in the tests and the calibration.
 */
#include "ui/actions/RemoteActions.h"

#include "monitor/UnitActions.h"
#include "commands/UnitCommands.h"
#include "protocol/PollLoop.h"
#include "ui/Form1Layout.h"
#include "ui/actions/CalibrationActions.h"
#include "ui/actions/StatusTests.h"
#include "ui/edit/EditSession.h"
#include "unit/UnitState.h"

#include <QApplication>
#include <QPushButton>
#include <QTabWidget>

namespace kestrel {

RemoteActions::RemoteActions(ui::Form1Layout &form, TSThread &poller, const UnitState &unit,
                             ActionRunner &actions, StatusTests &tests, CalibrationActions &calibration,
                             EditSession &edit)
    : m_form(form), m_poller(poller), m_unit(unit), m_actions(actions), m_tests(tests),
      m_calibration(calibration), m_edit(edit), m_setting(edit, poller)
{
    // The buttons' own clicks ask the same decision.
    auto byName = [this](QByteArrayView name) -> std::optional<QString> {
        // A name that is not in the command table counts as not refused here, while remoteRefusal
        // turns it down.
        const UnitCommand *command = findUnitCommand(name);
        return command == nullptr ? std::nullopt : gate(*command);
    };
    // Both gates capture this, so neither object may consult its gate once this one is destroyed.
    m_tests.setGate(byName);
    m_calibration.setGate(byName);
}

std::optional<QString> RemoteActions::gate(const UnitCommand &command) const
{
    ActionConditions now = unitConditions(*m_unit.snapshot());
    now.calibrating = m_poller.Calibrating == 1;
    // A disabled Page stands for an action under way. A calibration is reported by its own flag
    // instead: with Calibrating == 1, busy stays false even if the page is disabled.
    now.busy = !now.calibrating && !m_form.Page->isEnabled();
    now.polling = m_poller.Polling == 1;
    return actionRefusal(command, now);
}

std::optional<QString> RemoteActions::remoteRefusal(const RemoteRequest &request)
{
    if (QApplication::activeModalWidget() != nullptr)
        return QStringLiteral("в окне открыт диалог");
    // Opening, Stepping and Closing refuse as well as Open, because polling and the pages belong
    // to the edit until it is Idle again.
    if (m_edit.state() != EditSession::State::Idle)
        return QStringLiteral("в окне открыта панель настройки");
    // A setting is judged by the one settingChange() entry, so its command name is not looked up.
    const UnitCommand *command = request.setting ? &settingChange() : findUnitCommand(request.command);
    if (command == nullptr)
        return QStringLiteral("команда не выполняется окном");
    if (const std::optional<QString> refusal = gate(*command))
        return refusal;
    // gate sees only the unit's snapshot, the poller's flags and the page; the calibration object
    // adds its own condition for stopping and, below, for starting.
    if (command->kind == CommandKind::CalibrationStop && !m_calibration.cancelPossible())
        return QStringLiteral("выполняется другое действие");
    if (command->kind == CommandKind::CalibrationStart && !m_calibration.startPossible())
        return QStringLiteral("кнопка этого действия недоступна");
    return std::nullopt;
}

void RemoteActions::startRemote(const RemoteRequest &request, std::function<void(bool confirmed)> done)
{
    if (request.setting) {
        m_setting.start(request, std::move(done));
        return;
    }
    if (unitactions::isPowerCommand(request.command)) {
        runPowerCommand(request.command, std::move(done));
        return;
    }
    // done is copied into these calls, not moved, because it is still needed below when nothing
    // starts.
    bool started = false;
    if (request.command == "test.panel.start")
        started = m_tests.runTest(m_form.TestButton1, done);
    else if (request.command == "test.failure.start")
        started = m_tests.runTest(m_form.TestButton2, done);
    else if (request.command == "test.battery.start")
        started = m_tests.runTest(m_form.TestButton3, done);
    else if (request.command == "calibrate.start")
        started = m_calibration.startCalibration(done);
    else if (request.command == "calibrate.stop")
        started = m_calibration.cancelCalibration(done);
    // Reached with false also for a command that none of the branches knows. done is called
    // without a test, so it must not be empty.
    if (!started)
        done(false);
}

void RemoteActions::runPowerCommand(const QByteArray &command, std::function<void(bool)> done)
{
    // Shared by the action and its end callback, since both outlive this call.
    auto confirmed = std::make_shared<std::atomic<bool>>(false);
    m_form.Page->setEnabled(false);
    m_actions.run(unitactions::powerCommand(command, confirmed),
                  [this, confirmed, done = std::move(done)](ActionOutcome outcome) {
                      m_form.Page->setEnabled(true);
                      // Running to the end is not enough: an action that is Done with the flag
                      // still false reports false.
                      done(outcome == ActionOutcome::Done && confirmed->load());
                  });
}

} // namespace kestrel
