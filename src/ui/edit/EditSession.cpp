#include "ui/edit/EditSession.h"

#include "common/Clock.h"
#include "common/ThreadRole.h"
#include "common/Waits.h"
#include "link/LinkThread.h"
#include "monitor/UnitSettings.h"
#include "protocol/PollLoop.h"
#include "records/MessageLog.h"
#include "ui/Form1Layout.h"

#include <QTabWidget>
#include <QWidget>

namespace kestrel {

EditSession::EditSession(ui::Form1Layout &form, ReplyDisplay &display, ActionRunner &actions,
                         std::function<int()> generation, QObject *parent)
    : QObject(parent), m_form(form), m_display(display), m_actions(actions),
      m_generation(std::move(generation))
{
}

void EditSession::opened(int tag)
{
    m_state = State::Open;
    m_panel = tag;
}

QWidget *EditSession::panel(int tag) const
{
    switch (tag) {
    case 1:
        return m_form.Pizm1;
    case 2:
        return m_form.PIzm2;
    case 3:
        return m_form.PIzm3;
    default:
        return nullptr;
    }
}

void EditSession::beginOpening()
{
    requireGuiThread("EditSession::beginOpening");
    // The pages go out of reach at the click: no page change can resume polling under the
    // panel that is about to open.
    m_state = State::Opening;
    m_form.Page->setEnabled(false);
}

void EditSession::beginClosing(int tag)
{
    requireGuiThread("EditSession::beginClosing");
    // The panel's controls go out of reach at the click; it hides once the unit has been told.
    m_state = State::Closing;
    if (QWidget *p = panel(tag))
        p->setEnabled(false);
}

void EditSession::hidePanel(int tag)
{
    if (QWidget *p = panel(tag)) {
        p->hide();
        p->setEnabled(true); // ready for its next opening
    }
}

std::shared_ptr<CancelToken> EditSession::run(ActionRunner::Body body,
                                              std::function<void(ActionOutcome)> ended)
{
    requireGuiThread("EditSession::run");
    auto token = m_actions.run(
        std::move(body),
        [this, ended](ActionOutcome outcome) {
            windUp(outcome);
            if (ended)
                ended(outcome);
        },
        ActionRunner::Options{.resumeWhenDone = false});
    if (!token) {
        windUp(ActionOutcome::Closing); // nothing ran: no unit found yet, or closing
        if (ended)
            ended(ActionOutcome::Closing);
    }
    return token;
}

void EditSession::windUp(ActionOutcome outcome)
{
    if (outcome == ActionOutcome::Done)
        return;
    // X during a register stepping cancels it; the close that X posted follows and ends
    // the edit as X always does.
    if (outcome == ActionOutcome::Cancelled && m_state == State::Closing)
        return;
    for (int tag = 1; tag <= 3; ++tag)
        hidePanel(tag);
    m_form.Page->setEnabled(true);
    m_state = State::Idle;
    m_panel = 0;
    // An edit's later actions run with the polling its first one paused: put it back here.
    if (outcome != ActionOutcome::Closing)
        m_actions.services().poller.ResumePolling();
}

void EditSession::beginEdit(ActionSteps &steps, std::chrono::milliseconds afterDrain)
{
    unitsettings::beginEdit(steps, afterDrain);
}

void EditSession::closePanel(ActionSteps &steps, int tag)
{
    unitsettings::endEdit(steps);
    finishPanel(steps, tag);
}

void EditSession::finishPanel(ActionSteps &steps, int tag)
{
    steps.onGui([this, tag] {
        hidePanel(tag);
        m_form.Page->setEnabled(true);
        m_state = State::Idle;
        m_panel = 0;
    });
    steps.resumePolling();
}

void EditSession::boxAndWait(ActionSteps &steps, QMessageBox::Icon icon, const QString &text)
{
    steps.ask([this, icon, text](std::function<void(int)> answer) {
        box(icon, text, [answer = std::move(answer)] { answer(QMessageBox::Ok); });
    });
}

void EditSession::selected()
{
    m_statusReadsAtSelect = m_actions.services().poller.statusReads();
}

bool EditSession::selectionKept() const
{
    return m_statusReadsAtSelect == m_actions.services().poller.statusReads();
}

void EditSession::message(const QString &text)
{
    ActionServices &services = m_actions.services();
    const QString line = messageLine(services.clock.now(), QStringLiteral(" ") + text, services.locale);
    services.appendToErrors(line);
    services.log.WriteReport(line);
}

void EditSession::box(QMessageBox::Icon icon, const QString &text, std::function<void()> closed)
{
    QWidget *window = m_form.Page->window();
    const QString title = icon == QMessageBox::NoIcon ? window->windowTitle() : QStringLiteral("Внимание!");
    // Window-modal without a nested event loop: the window keeps painting and closing works.
    auto *b = new QMessageBox(icon, title, text, QMessageBox::Ok, window);
    b->setObjectName(QStringLiteral("EditMessage"));
    b->setAccessibleName(title);
    b->setAttribute(Qt::WA_DeleteOnClose);
    if (closed)
        connect(b, &QMessageBox::finished, this, [closed = std::move(closed)] { closed(); });
    b->open();
}

} // namespace kestrel
