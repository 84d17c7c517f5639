#include "ui/actions/CalibrationActions.h"

#include "common/Clock.h"
#include "common/Cp1251.h"
#include "common/Waits.h"
#include "display/DisplayRules.h"
#include "protocol/PollLoop.h"
#include "records/MessageLog.h"
#include "ui/CalibrationFrame.h"
#include "ui/Form1Layout.h"
#include "ui/MessageBoxes.h"
#include "ui/ShapeFrame.h"
#include "ui/actions/UserAction.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

namespace kestrel {
namespace {

const char *const kRepairQuestion =
    "Данная операция необходима при сообщениях UPS о необходимости замены батарей, при их "
    "гарантированной работоспособности. Данный дефект может появиться при замене сильно изношенных "
    "батарей новыми, после чего UPS не корректно их калибрует.";

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

} // namespace

bool isRegisterValue(const QByteArray &reply)
{
    return reply.size() == 2 && isHexDigit(reply.at(0)) && isHexDigit(reply.at(1));
}

CalibrationActions::CalibrationActions(ui::Form1Layout &form, ActionRunner &actions, TSThread &poller,
                                       QObject *parent)
    : QObject(parent), m_form(form), m_actions(actions), m_poller(poller)
{
    connect(m_form.KalibButton1, &QPushButton::clicked, this, &CalibrationActions::KalibButton1Click);
    connect(m_form.KalibButton2, &QPushButton::clicked, this, &CalibrationActions::KalibButton2Click);
    connect(m_form.Cancel, &QPushButton::clicked, this, &CalibrationActions::CancelClick);
}

void CalibrationActions::showCalibrating(bool on)
{
    m_form.Page->setEnabled(!on);
    m_poller.Calibrating = on ? 1 : 0;
    m_form.PCancel->raise();
    m_form.PCancel->setVisible(on);
    if (on)
        m_form.Cancel->setFocus();
    else
        m_form.Border->setPenColor(kCancelBorderBlue);
}

void CalibrationActions::toggleCalibration(ActionSteps &steps, bool starting)
{
    // Starting and cancelling are the same exchange: "D" switches the unit's calibration over.
    steps.pausePolling();
    steps.wait(waits::Settle);
    steps.onGui([this, starting] { showCalibrating(starting); });
    // Only the start goes to the log; the cancel is shown in the list alone.
    steps.message(starting ? QStringLiteral(" калибровка") : QStringLiteral(" калибровка отменена"),
                  starting);
    steps.checkAlerts(steps.exchange("D"));
    steps.wait(waits::Settle);
    steps.resumePolling();
}

void CalibrationActions::KalibButton1Click()
{
    m_actions.run([this](ActionSteps &steps) { toggleCalibration(steps, true); },
                  [this](ActionOutcome outcome) {
                      // Started: the pages stay out of reach and the cancel panel stays up.
                      if (outcome != ActionOutcome::Done)
                          showCalibrating(false);
                  });
}

void CalibrationActions::CancelClick()
{
    if (m_repair) {
        std::lock_guard lock(m_repair->mutex);
        if (m_repair->stepping) {
            // The calibration has not been started yet: no "D" at all (it would start one);
            // the repair's wind-up reports the cancel once its step under way has ended.
            if (m_repair->token)
                m_repair->token->cancel();
            return;
        }
    }
    postCancel();
}

void CalibrationActions::postCancel()
{
    m_actions.run([this](ActionSteps &steps) { toggleCalibration(steps, false); },
                  [this](ActionOutcome) { showCalibrating(false); });
}

void CalibrationActions::KalibButton2Click()
{
    ui::openConfirmation(m_form.Page->window(), QStringLiteral("Внимание"),
                         QString::fromUtf8(kRepairQuestion), [this](bool ok) {
                             if (ok)
                                 startRepair();
                         });
}

void CalibrationActions::startRepair()
{
    if (m_repair)
        return; // one repair at a time
    auto repair = std::make_shared<Repair>();
    m_repair = repair;
    auto token = m_actions.run(
        [this, repair](ActionSteps &steps) {
            steps.pausePolling();
            steps.wait(waits::Settle);
            steps.onGui([this] { showCalibrating(true); });
            steps.message(QStringLiteral(" устранение дефекта при замене батарей"), true);
            stepRegisterZero(steps, *repair);
            if (repair->gaveUp)
                return;
            steps.checkAlerts(steps.exchange("D"));
            steps.wait(waits::Settle);
            steps.resumePolling();
        },
        [this, repair](ActionOutcome outcome) {
            if (m_repair == repair)
                m_repair.reset();
            if (outcome == ActionOutcome::Cancelled) {
                ActionServices &services = m_actions.services();
                services.appendToErrors(messageLine(services.clock.now(),
                                                    QStringLiteral(" калибровка отменена"), services.locale));
            }
            if (outcome != ActionOutcome::Done || repair->gaveUp)
                showCalibrating(false);
        });
    if (!token) {
        m_repair.reset();
        return;
    }
    std::lock_guard lock(repair->mutex);
    repair->token = std::move(token);
}

void CalibrationActions::stepRegisterZero(ActionSteps &steps, Repair &repair)
{
    auto show = [this, &steps](const QByteArray &value) {
        steps.onGui([this, text = fromCp1251(value)] { m_form.Frame2->LE14->setText(text); });
    };
    // Alert characters (the "|" that follows each EEPROM write) can arrive inside a reply; they
    // are reported and taken out before the reply is compared.
    QByteArray value = steps.withoutAlerts(steps.exchange("0"));
    show(value);
    int taken = 0;
    while (value != kRepairTarget) {
        if (taken == kMaxRepairSteps) {
            repair.gaveUp = true;
            steps.message(QStringLiteral(" регистр 0 не достиг значения B0 за %1 шагов, калибровка не начата")
                              .arg(kMaxRepairSteps),
                          true);
            return;
        }
        steps.checkpoint(); // a cancel ends the stepping between two steps
        const ActionSteps::Uninterrupted wholeStep(steps);
        // Most units answer "+" with "OK", not with the new value: then the register is read again.
        QByteArray reply = steps.withoutAlerts(steps.exchange("+"));
        if (!isRegisterValue(reply))
            reply = steps.withoutAlerts(steps.exchange("0"));
        value = reply;
        show(value);
        ++taken;
    }
    std::lock_guard lock(repair.mutex);
    steps.checkpoint(); // a cancel that came in the last step still stops it before "D"
    repair.stepping = false;
}

} // namespace kestrel
