/*
 * Edits a calibration register: the value is read into the panel, arrows or typed hex digits
 * choose a target, and single step commands are sent until the read-back matches it. The GUI
 * handlers check the session state and post jobs; a job talks to the unit and passes each widget
 * change back through onGui. N3Click needs Idle and leads to Open, Ok3Click needs Open on panel 3
 * and sets Stepping, and stepToTarget then returns to Open, finishes the panel, or leaves a
 * cancelled one to the X handler. The event filter adds key handling and dragging.
 */
#include "ui/edit/RegisterEditController.h"

#include "common/Cp1251.h"
#include "common/Waits.h"
#include "link/LinkThread.h"
#include "protocol/CommandExchange.h"
#include "protocol/EditRules.h"
#include "protocol/ReplyCodes.h"
#include "ui/EditKeys.h"
#include "ui/Form1Layout.h"
#include "ui/ReplyDisplay.h"
#include "ui/UpDown.h"
#include "ui/edit/EditSession.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

namespace kestrel {
namespace {

const QColor kBlinkBright(225, 0, 0);
const QColor kBlinkDark(106, 0, 0);

QString unreadable(char reg, const QString &reply)
{
    return QStringLiteral("Не удалось прочитать регистр %1: ответ ИБП «%2».")
        .arg(QChar::fromLatin1(reg), reply);
}

void setLabelColor(QLabel *label, const QColor &color)
{
    // The palette is copied and one role replaced, so the label's other colours stay as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// One exchange that a cancel does not cut in two; only closing stops it.
QByteArray exchangeUnlessClosing(ActionSteps &steps, const QByteArray &command)
{
    if (linkStopping())
        steps.checkpoint();
    // The stop flag is tested on both sides of the exchange, so a reply that comes in while the
    // link is closing is not acted on. Cancellation is deliberately left to the caller.
    QByteArray reply = SendCommand(steps.port(), command);
    if (linkStopping())
        steps.checkpoint();
    return reply;
}

// A pause that a cancel ends early (false) and closing ends the action.
bool pauseUnlessClosing(ActionSteps &steps, std::chrono::milliseconds duration)
{
    // Without a current link thread there is nothing to sleep on, and only the flags below are
    // looked at.
    if (LinkThread *link = LinkThread::current())
        link->sleepFor(duration, [&steps] { return steps.cancelled(); });
    if (linkStopping())
        steps.checkpoint();
    return !steps.cancelled();
}

} // namespace

RegisterEditController::RegisterEditController(EditSession &session, QObject *parent)
    : QObject(parent), m_session(session)
{
    ui::Form1Layout &f = m_session.form();
    connect(f.N3, &QAction::triggered, this, &RegisterEditController::N3Click);
    connect(f.UpDown, &ui::UpDown::changingEx, this, &RegisterEditController::UpDownChangingEx);
    connect(f.UpDown, &ui::UpDown::clicked, this, &RegisterEditController::UpDownClick);
    connect(f.Ok3, &QPushButton::clicked, this, &RegisterEditController::Ok3Click);
    f.Text3->installEventFilter(this);
    f.PIzm3->installEventFilter(this);
}

// Reads the register before showing anything. Only a reply that decodes to a register value opens
// the panel; otherwise the job ends through finishPanel and opened is not called.
void RegisterEditController::N3Click()
{
    if (m_session.state() != EditSession::State::Idle)
        return;
    m_session.beginOpening();
    m_session.form().Label5->clear();
    // Copied here on the GUI thread, so the job keeps its own command whatever EditCommand becomes
    // later.
    const char command = m_session.EditCommand;
    m_session.run([this, command](ActionSteps &steps) {
        m_session.beginEdit(steps, waits::RegisterDrained);
        const QByteArray raw = steps.withoutAlerts(steps.exchange(QByteArray(1, command)));
        const QString value = decodeReplyText(command, fromCp1251(raw));
        if (!isRegisterValue(value)) {
            // Nothing to edit: the edit ends here, as if it had never opened.
            steps.onGui([this, command, value] {
                const QString text = unreadable(command, value);
                m_session.message(text);
                m_session.box(QMessageBox::Warning, text);
            });
            m_session.finishPanel(steps, 3);
            return;
        }
        steps.onGui([this, value] {
            ui::Form1Layout &f = m_session.form();
            // A stepping that ran to its end leaves the arrows and OK disabled, so each opening
            // has to enable them again.
            setStepInputEnabled(true);
            // isRegisterValue has accepted the text, which is why the result is dereferenced
            // untested. A value of 1F becomes position 31, and the line is then filled from that
            // position, so arrows and text start out equal.
            f.UpDown->setPosition(*HexToInt(value));
            f.Text3->setText(hexByteText(f.UpDown->position()));
            f.PIzm3->raise();
            f.PIzm3->show();
            f.Text3->setFocus();
            m_session.opened(3);
        });
    });
}

void RegisterEditController::setStepInputEnabled(bool enabled)
{
    ui::Form1Layout &f = m_session.form();
    f.UpDown->setEnabled(enabled);
    f.Ok3->setEnabled(enabled);
}

void RegisterEditController::UpDownChangingEx(int newPosition)
{
    // Relies on position() still being the old one: going from 16 to 15 gives '-', from 16 to 17
    // gives '+'. An equal position also counts as '+'.
    m_session.Direction = newPosition < m_session.form().UpDown->position() ? '-' : '+';
}

void RegisterEditController::UpDownClick()
{
    // The arrows' position replaces whatever had been typed in the line.
    m_session.form().Text3->setText(hexByteText(m_session.form().UpDown->position()));
}

void RegisterEditController::Ok3Click()
{
    if (m_session.state() != EditSession::State::Open || m_session.openPanel() != 3)
        return;
    ui::Form1Layout &f = m_session.form();
    const QString typed = f.Text3->text();
    const std::optional<int> target = HexToInt(typed);
    if (!target) {
        // Abandoned before anything is sent; the panel stays open.
        m_session.box(
            QMessageBox::Warning,
            QStringLiteral("Введите значение регистра: одну или две шестнадцатеричные цифры (0-9, A-F)."));
        return;
    }
    f.Label5->setText(QStringLiteral("Ждите идёт переустановка регистра"));
    setLabelColor(f.Label5, kBlinkBright);
    // The arrows and OK are out of reach from the click until the stepping ends, and the
    // value takes no key but Escape; X stays, to stop it.
    setStepInputEnabled(false);
    // Set before the job is posted, so that Text3KeyPress swallows typing at once and a second OK
    // fails the state test above.
    m_session.setState(EditSession::State::Stepping);
    const Plan plan{m_session.EditCommand,     m_session.generation(),
                    m_session.Direction,       typed,
                    registerTargetText(typed), *target};
    // The session keeps what run returns, so that the X handler can stop this job through
    // cancelStepping.
    m_session.setStepping(m_session.run([this, plan](ActionSteps &steps) { stepToTarget(steps, plan); }));
}

// Job on the link thread: reads the register afresh, chooses the step command, then repeats step,
// read-back, display and pause. The loop ends on the target, a cancel, the step limit, a value
// that did not move, or an unreadable reply. Failures before the loop go through abandon, which
// reopens the panel for input; later ones are reported and the panel is finished.
void RegisterEditController::stepToTarget(ActionSteps &steps, const Plan &plan)
{
    const char command = plan.command;
    // The panel stays open: X or Escape close it as usual.
    auto abandon = [this, &steps](const QString &text) {
        steps.onGui([this, text] {
            m_session.form().Label5->clear();
            setStepInputEnabled(true);
            m_session.setState(EditSession::State::Open);
            m_session.box(QMessageBox::Warning, text);
        });
    };
    steps.wait(waits::Settle);
    // Whatever is already waiting is taken out and checked for alerts first, so it cannot pass for
    // the reply to the query below.
    steps.checkAlerts(steps.readPending());
    QString cur =
        decodeReplyText(command, fromCp1251(steps.withoutAlerts(steps.exchange(QByteArray(1, command)))));
    if (!isRegisterValue(cur)) {
        abandon(unreadable(command, cur));
        return;
    }
    char direction = plan.direction;
    // Generation 3 gets its direction from the value just read and the target; for other
    // generations the direction held at the press stands.
    if (plan.generation == 3) {
        direction = registerDirection(*HexToInt(cur), plan.target);
        steps.onGui([this, direction] { m_session.Direction = direction; });
    }
    const char stepCommand = registerStepCommand(plan.generation, command, direction);
    // A zero step command means no step can be chosen. It matters only when a step is needed: with
    // the register already on target the loop is not entered.
    if (cur != plan.targetText && stepCommand == 0) {
        abandon(QStringLiteral("Выберите направление изменения регистра стрелками и нажмите OK."));
        return;
    }

    QString shown = plan.typed; // what Text3 holds when no step was needed
    QString prev;
    QString problem;
    int taken = 0;
    bool bright = true;
    // Texts are compared, not numbers, so targetText must have the same form as decodeReplyText
    // gives.
    while (cur != plan.targetText) {
        if (steps.cancelled())
            break; // X: the panel closes once this action has ended
        // Tested after the target and before sending: a register that arrives on step 256
        // succeeds, and a 257th step is not sent.
        if (taken == kMaxSteps) {
            problem = QStringLiteral("Регистр %1 не принял значение %2 за %3 шагов; последнее прочитанное "
                                     "значение %4.")
                          .arg(QChar::fromLatin1(command))
                          .arg(plan.targetText)
                          .arg(kMaxSteps)
                          .arg(cur);
            break;
        }
        // The step and its read-back go together: a cancel waits for both.
        steps.withoutAlerts(exchangeUnlessClosing(steps, QByteArray(1, stepCommand)));
        ++taken;
        // prev is always a value that passed isRegisterValue and differed from the target, since
        // the loop went on from it. So prev equal to cur after the loop means a step without
        // effect, not success.
        prev = cur;
        // shown keeps the reply undecoded for the line and ShowReply, while cur holds the decoded
        // form used for comparing.
        shown = fromCp1251(steps.withoutAlerts(exchangeUnlessClosing(steps, QByteArray(1, command))));
        cur = decodeReplyText(command, shown);
        bright = !bright;
        steps.onGui([this, shown, bright] {
            ui::Form1Layout &f = m_session.form();
            f.Text3->setText(shown);
            setLabelColor(f.Label5, bright ? kBlinkBright : kBlinkDark);
        });
        if (!pauseUnlessClosing(steps, waits::RegisterStep))
            break; // cancelled during the pause
        // A register that reads 1F, is stepped and reads 1F again stops here after that one step;
        // the message follows below.
        if (cur == prev)
            break;
        if (!isRegisterValue(cur)) {
            problem = unreadable(command, cur);
            break;
        }
    }
    if (!problem.isEmpty()) {
        steps.message(QStringLiteral(" ") + problem, true);
        m_session.boxAndWait(steps, QMessageBox::Warning, problem);
    } else if (taken > 0 && prev == cur) {
        m_session.boxAndWait(steps, QMessageBox::NoIcon,
                             QStringLiteral("Не могу изменить значение в EEPROM"));
    }
    steps.onGui([this, command, shown] { m_session.display().ShowReply(command, shown); });
    // After a cancel, esc1Click has already posted the job that closes this panel, so it must not
    // be finished here as well.
    if (!steps.cancelled())
        m_session.finishPanel(steps, 3);
}

bool RegisterEditController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_session.form().Text3 && event->type() == QEvent::KeyPress)
        return Text3KeyPress(watched, event);
    if (watched == m_session.form().PIzm3)
        return PIzm3MouseDown(event);
    return QObject::eventFilter(watched, event);
}

bool RegisterEditController::Text3KeyPress(QObject *, QEvent *event)
{
    auto *key = static_cast<QKeyEvent *>(event);
    const ui::KeyDecision decision = ui::text3KeyDecision(key->key(), key->text());
    // During stepping every key except the closing one is consumed here, so the line shows only
    // what the job writes.
    if (m_session.state() == EditSession::State::Stepping && decision.action != ui::KeyAction::Close)
        return true;
    switch (decision.action) {
    case ui::KeyAction::Close:
        // The X button's handler closes every panel by its Tag.
        m_session.form().esc3->click();
        return true;
    case ui::KeyAction::Confirm:
        Ok3Click();
        return true;
    case ui::KeyAction::Insert:
        m_session.form().Text3->insert(decision.text);
        return true;
    case ui::KeyAction::Pass:
        // False hands the key on to the line edit itself.
        return false;
    case ui::KeyAction::Discard:
        return true;
    }
    return false;
}

bool RegisterEditController::PIzm3MouseDown(QEvent *event)
{
    // The panel's background moves it, as a window's caption would.
    QWidget *panel = m_session.form().PIzm3;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        m_dragging = true;
        // The grab point in panel coordinates; the moves below keep it under the pointer.
        m_dragOffset = mouse->position().toPoint();
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_dragging)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Grabbed at (10, 5) with the pointer now at (14, 5), the difference (4, 0) maps to a
        // corner 4 pixels right of the present one.
        const QPoint wanted = panel->mapToParent(mouse->position().toPoint() - m_dragOffset);
        const QRect room = panel->parentWidget()->rect();
        // Keeps the whole panel inside its parent. std::clamp needs an upper bound of at least 0,
        // so the panel must not be larger than the parent.
        panel->move(std::clamp(wanted.x(), 0, room.width() - panel->width()),
                    std::clamp(wanted.y(), 0, room.height() - panel->height()));
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        return false;
    default:
        return false;
    }
}

} // namespace kestrel
