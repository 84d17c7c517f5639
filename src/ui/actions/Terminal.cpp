/*
 * Sends typed characters to the unit as single bytes and appends each key with its reply to Memo1.
 * The event filter catches key presses in both memos and passes them to Memo1KeyPress, which posts
 * one action per key. m_waiting links the two ends: it goes up before the post and down in the end
 * callback, and it bounds the queue.
 */
#include "ui/actions/Terminal.h"

#include "common/Clock.h"
#include "common/Cp1251.h"
#include "monitor/UserAction.h"
#include "protocol/TerminalKeys.h"
#include "records/MessageLog.h"
#include "ui/Form1Layout.h"

#include <QKeyEvent>
#include <QPlainTextEdit>

namespace kestrel {

Terminal::Terminal(ui::Form1Layout &form, ActionRunner &actions, QObject *parent)
    : QObject(parent), m_form(form), m_actions(actions)
{
    for (QPlainTextEdit *memo : {m_form.Memo1, m_form.Memo2}) {
        // Tab moves the focus on, so the page stays usable from the keyboard.
        memo->setTabChangesFocus(true);
        // The filter sees a key before the memo does, so returning true keeps the character out of
        // the text.
        memo->installEventFilter(this);
    }
}

bool Terminal::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && (watched == m_form.Memo1 || watched == m_form.Memo2))
        return Memo1KeyPress(static_cast<const QKeyEvent &>(*event));
    return QObject::eventFilter(watched, event);
}

bool Terminal::Memo1KeyPress(const QKeyEvent &event)
{
    // Delete, arrows and function keys have no character: they act on the text as usual.
    if (event.key() == Qt::Key_Delete || event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab)
        return false;
    const std::optional<unsigned char> byte = terminalKeyByte(event.text());
    if (!byte)
        return false;
    // With 64 keys waiting, the 65th is dropped and reported. The report flag clears only when the
    // count is back at 0: if one reply brings it to 63, the next key is accepted, and one dropped
    // after that adds no second message.
    if (m_waiting >= kMaxWaitingKeys) {
        if (!m_dropReported) {
            m_dropReported = true;
            ActionServices &services = m_actions.services();
            services.appendToErrors(messageLine(
                services.clock.now(),
                QStringLiteral(" терминал: ответа ждут %1 клавиш, следующие клавиши не отправлены")
                    .arg(kMaxWaitingKeys),
                services.locale));
        }
        return true;
    }
    const QString form = terminalKeyForm(*byte);
    // Counted before the post, so the end callback can only take off a key that has been counted.
    ++m_waiting;
    auto token = m_actions.run(
        [this, form, byte = *byte](ActionSteps &steps) {
            // Input left over from before must not be taken for this key's reply.
            steps.clearInput();
            const QByteArray reply = steps.exchangeShownAsItCame(QByteArray(1, static_cast<char>(byte)));
            // The body runs off the GUI thread, so the memo is touched only inside onGui.
            steps.onGui([this, form, reply = fromCp1251(reply)] {
                m_form.Memo1->appendPlainText(form);
                m_form.Memo1->appendPlainText(reply);
            });
        },
        [this](ActionOutcome) {
            // Runs whatever the outcome, so a failed exchange frees its place too.
            if (--m_waiting == 0)
                m_dropReported = false;
        });
    // Without a token the end callback will not come, so the count is taken back here.
    if (!token)
        --m_waiting;
    return true;
}

} // namespace kestrel
