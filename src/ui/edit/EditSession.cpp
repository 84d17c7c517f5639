#include "ui/edit/EditSession.h"

#include "common/Clock.h"
#include "common/Cp1251.h"
#include "common/Waits.h"
#include "display/ReplyDisplay.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "protocol/AlertTable.h"
#include "protocol/PollLoop.h"
#include "records/MessageLog.h"
#include "ui/Form1Layout.h"

#include <QTabWidget>
#include <QWidget>

namespace kestrel {
namespace {

constexpr auto kOpenDrainWait = std::chrono::milliseconds(150);

} // namespace

EditSession::EditSession(Parts parts, QObject *parent) : QObject(parent), m_parts(std::move(parts)) {}

QWidget *EditSession::panel(int tag) const
{
    switch (tag) {
    case 1:
        return m_parts.form.Pizm1;
    case 2:
        return m_parts.form.PIzm2;
    case 3:
        return m_parts.form.PIzm3;
    default:
        return nullptr;
    }
}

void EditSession::run(std::function<void(EditLink &link)> steps, EditLink::CancelFlag cancel)
{
    m_parts.link.post([this, steps = std::move(steps), cancel = std::move(cancel)] {
        EditLink link(m_parts.link, m_parts.poller, m_parts.port(), cancel);
        QString error;
        try {
            steps(link);
            return;
        } catch (const ComportError &e) {
            error = QString::fromLatin1(e.what());
        } catch (const EditStopped &) {
        }
        // Whatever ended the steps, nothing stays paused or disabled.
        if (!m_parts.link.stopRequested())
            m_parts.poller.ResumePolling();
        onGui([this, error] { windUp(error); });
    });
}

void EditSession::windUp(const QString &error)
{
    for (int tag = 1; tag <= 3; ++tag)
        panel(tag)->hide();
    m_parts.form.Page->setEnabled(true);
    m_state = State::Idle;
    m_panel = 0;
    if (!error.isEmpty()) {
        message(error);
        box(QMessageBox::Critical, error);
    }
}

void EditSession::onGui(std::function<void()> fn)
{
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

QByteArray EditSession::takeAlerts(const QByteArray &raw)
{
    QByteArray rest;
    QByteArray alerts;
    for (const char c : raw)
        (isAlertChar(c) ? alerts : rest).append(c);
    if (!alerts.isEmpty())
        onGui([this, alerts] {
            QString text = fromCp1251(alerts);
            m_parts.display.CheckAlerts(text);
        });
    return rest;
}

void EditSession::drainAlerts(EditLink &link)
{
    const QByteArray drained = link.readPending();
    if (drained.isEmpty())
        return;
    onGui([this, drained] {
        QString text = fromCp1251(drained);
        m_parts.display.CheckAlerts(text);
    });
}

void EditSession::beginEdit(EditLink &link, std::chrono::milliseconds afterDrain)
{
    link.pausePolling();
    link.wait(kOpenDrainWait);
    drainAlerts(link);
    link.wait(afterDrain);
    onGui([this] { m_parts.form.Page->setEnabled(false); });
}

void EditSession::closePanel(EditLink &link, int tag)
{
    link.wait(waits::Settle);
    drainAlerts(link);
    finishPanel(link, tag);
}

void EditSession::finishPanel(EditLink &link, int tag)
{
    onGui([this, tag] {
        if (QWidget *p = panel(tag))
            p->hide();
        m_parts.form.Page->setEnabled(true);
        m_state = State::Idle;
        m_panel = 0;
    });
    link.resumePolling();
}

void EditSession::boxAndWait([[maybe_unused]] EditLink &link, QMessageBox::Icon icon, const QString &text)
{
    auto closed = std::make_shared<std::atomic<bool>>(false);
    onGui([this, icon, text, closed] {
        box(icon, text, [this, closed] {
            closed->store(true);
            m_parts.link.notifyWaiters();
        });
    });
    if (!m_parts.link.waitUntil([closed] { return closed->load(); }))
        throw EditStopped();
}

EditLink::CancelFlag EditSession::newCancel()
{
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    return m_cancel;
}

void EditSession::cancelStepping()
{
    if (m_cancel)
        m_cancel->store(true);
}

void EditSession::message(const QString &text)
{
    m_parts.post(messageLine(m_parts.clock.now(), QStringLiteral(" ") + text, m_parts.locale));
}

void EditSession::box(QMessageBox::Icon icon, const QString &text, std::function<void()> closed)
{
    QWidget *window = m_parts.form.Page->window();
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
