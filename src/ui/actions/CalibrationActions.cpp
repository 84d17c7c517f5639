#include "ui/actions/CalibrationActions.h"

#include "common/Clock.h"
#include "common/Cp1251.h"
#include "common/Waits.h"
#include "monitor/UnitActions.h"
#include "monitor/UserAction.h"
#include "protocol/EditRules.h"
#include "protocol/PollLoop.h"
#include "records/MessageLog.h"
#include "ui/CalibrationFrame.h"
#include "ui/DisplayRules.h"
#include "ui/Form1Layout.h"
#include "ui/MessageBoxes.h"
#include "ui/ShapeFrame.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>
#include <utility>

namespace kestrel {
namespace {

const char *const kRepairQuestion =
    "Данная операция необходима при сообщениях UPS о необходимости замены батарей, при их "
    "гарантированной работоспособности. Данный дефект может появиться при замене сильно изношенных "
    "батарей новыми, после чего UPS не корректно их калибрует.";

} // namespace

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

bool CalibrationActions::refusedByGate()
{
    const std::optional<QString> refusal = m_gate ? m_gate("calibrate.start") : std::nullopt;
    if (!refusal)
        return false;
    ActionServices &services = m_actions.services();
    services.appendToErrors(
        messageLine(services.clock.now(), QStringLiteral(" калибровка: ") + *refusal, services.locale));
    return true;
}

bool CalibrationActions::busy() const
{
    return m_job != Job::None || m_repair || m_asking || m_poller.Calibrating == 1;
}

void CalibrationActions::KalibButton1Click()
{
    if (busy() || !m_form.KalibButton1->isEnabled() || refusedByGate())
        return;
    m_job = Job::Starting;
    showCalibrating(true);
    // The window shows the calibration from the click on; it stays only when the unit said "OK".
    auto confirmed = std::make_shared<std::atomic<bool>>(false);
    const auto token =
        m_actions.run(unitactions::switchCalibration(true, confirmed),
                      [this, confirmed](ActionOutcome outcome) { started(outcome, confirmed->load()); });
    if (!token)
        m_job = Job::None; // closing: nothing more is shown
}

bool CalibrationActions::startPossible() const
{
    return !busy() && m_form.KalibButton1->isEnabled();
}

bool CalibrationActions::cancelPossible() const
{
    return m_poller.Calibrating == 1 && m_job == Job::None && !m_repair && !m_asking;
}

bool CalibrationActions::startCalibration(std::function<void(bool done)> done)
{
    if (!startPossible())
        return false;
    KalibButton1Click();
    if (m_job != Job::Starting)
        return false;
    m_remoteDone = std::move(done);
    return true;
}

bool CalibrationActions::cancelCalibration(std::function<void(bool done)> done)
{
    if (!cancelPossible())
        return false;
    CancelClick();
    if (m_job != Job::Cancelling)
        return false;
    m_remoteDone = std::move(done);
    return true;
}

void CalibrationActions::started(ActionOutcome outcome, bool calibrationStarted)
{
    m_job = Job::None;
    if (auto done = std::exchange(m_remoteDone, {}))
        done(outcome == ActionOutcome::Done && calibrationStarted);
    const bool cancelWanted = std::exchange(m_cancelWanted, false);
    if (outcome != ActionOutcome::Done || !calibrationStarted) {
        showCalibrating(false); // the unit was not switched over
        return;
    }
    // Started: the pages stay out of reach and the cancel panel stays up, unless the cancel
    // was clicked meanwhile; then it is sent now.
    if (cancelWanted)
        postCancel();
}

void CalibrationActions::CancelClick()
{
    const bool calibrating = m_poller.Calibrating == 1;
    if (m_job == Job::Cancelling || (!calibrating && m_job == Job::None && !m_repair))
        return;
    // The window stops showing the calibration at the click; the pages come back once the
    // unit has been told.
    m_poller.Calibrating = 0;
    m_form.PCancel->hide();
    m_form.Border->setPenColor(kCancelBorderBlue);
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
    if (m_job == Job::Starting || m_repair) {
        m_cancelWanted = true;
        return;
    }
    postCancel();
}

void CalibrationActions::postCancel()
{
    m_job = Job::Cancelling;
    auto confirmed = std::make_shared<std::atomic<bool>>(false);
    const auto token = m_actions.run(unitactions::switchCalibration(false, confirmed),
                                     [this, confirmed](ActionOutcome outcome) {
                                         m_job = Job::None;
                                         showCalibrating(false);
                                         if (auto done = std::exchange(m_remoteDone, {}))
                                             done(outcome == ActionOutcome::Done && confirmed->load());
                                     });
    if (!token)
        m_job = Job::None;
}

void CalibrationActions::KalibButton2Click()
{
    if (busy() || !m_form.KalibButton2->isEnabled())
        return;
    m_asking = true; // one question at a time
    ui::openConfirmation(m_form.Page->window(), QStringLiteral("Внимание"),
                         QString::fromUtf8(kRepairQuestion), [this](bool ok) {
                             m_asking = false;
                             if (ok)
                                 startRepair();
                         });
}

void CalibrationActions::startRepair()
{
    if (busy())
        return; // one calibration action at a time
    auto repair = std::make_shared<Repair>();
    m_repair = repair;
    showCalibrating(true);
    auto token = m_actions.run(
        [this, repair](ActionSteps &steps) {
            steps.pausePolling();
            steps.wait(waits::Settle);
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
            started(outcome, !repair->gaveUp);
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
        if (!isRegisterValue(QString::fromLatin1(reply)))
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
