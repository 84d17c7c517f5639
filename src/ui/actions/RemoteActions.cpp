#include "ui/actions/RemoteActions.h"

#include "monitor/UnitActions.h"
#include "protocol/PollLoop.h"
#include "ui/Form1Layout.h"
#include "ui/actions/CalibrationActions.h"
#include "ui/actions/StatusTests.h"
#include "ui/edit/EditSession.h"

#include <QApplication>
#include <QPushButton>
#include <QTabWidget>

namespace kestrel {

RemoteActions::RemoteActions(ui::Form1Layout &form, TSThread &poller, ActionRunner &actions,
                             StatusTests &tests, CalibrationActions &calibration, EditSession &edit)
    : m_form(form), m_poller(poller), m_actions(actions), m_tests(tests), m_calibration(calibration),
      m_edit(edit), m_setting(edit, poller)
{
}

std::optional<QString> RemoteActions::remoteRefusal(const RemoteRequest &request)
{
    if (QApplication::activeModalWidget() != nullptr)
        return QStringLiteral("в окне открыт диалог");
    if (m_edit.state() != EditSession::State::Idle)
        return QStringLiteral("в окне открыта панель настройки");
    if (request.command == "calibrate.stop") {
        if (m_poller.Calibrating != 1)
            return QStringLiteral("калибровка не идёт");
        if (!m_calibration.cancelPossible())
            return QStringLiteral("выполняется другое действие");
        return std::nullopt;
    }
    if (m_poller.Calibrating == 1)
        return QStringLiteral("идёт калибровка");
    if (m_poller.Polling != 1 || !m_form.Page->isEnabled())
        return QStringLiteral("выполняется другое действие");
    if (request.setting || unitactions::isPowerCommand(request.command))
        return std::nullopt; // no button of their own: the edit panels or a plain action run them
    const QPushButton *button = request.command == "test.panel.start"     ? m_form.TestButton1
                                : request.command == "test.failure.start" ? m_form.TestButton2
                                : request.command == "test.battery.start" ? m_form.TestButton3
                                : request.command == "calibrate.start"    ? m_form.KalibButton1
                                                                          : nullptr;
    if (button == nullptr)
        return QStringLiteral("команда не выполняется окном");
    if (!button->isEnabled() || (button == m_form.KalibButton1 && !m_calibration.startPossible()))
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
    if (!started)
        done(false);
}

void RemoteActions::runPowerCommand(const QByteArray &command, std::function<void(bool)> done)
{
    auto confirmed = std::make_shared<std::atomic<bool>>(false);
    m_form.Page->setEnabled(false);
    m_actions.run(unitactions::powerCommand(command, confirmed),
                  [this, confirmed, done = std::move(done)](ActionOutcome outcome) {
                      m_form.Page->setEnabled(true);
                      done(outcome == ActionOutcome::Done && confirmed->load());
                  });
}

} // namespace kestrel
