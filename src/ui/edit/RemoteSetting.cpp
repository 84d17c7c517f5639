/*
 * Applies a setting requested over the network by driving the edit session and its panels in place
 * of a user. start picks the path by whether the command takes text: writeText reads the old value
 * and sends the padded new one, stepChoice steps through the choices and compares the last
 * read-back with the target. Both post one job to the session and share a flag with its completion
 * callback, which turns the flag and the outcome into the answer for done.
 */
#include "ui/edit/RemoteSetting.h"

#include "common/Cp1251.h"
#include "common/Waits.h"
#include "monitor/UnitSettings.h"
#include "protocol/CommandExchange.h"
#include "protocol/EditRules.h"
#include "ui/Form1Layout.h"
#include "ui/ReplyDisplay.h"
#include "ui/edit/EditSession.h"

#include <QLineEdit>
#include <QPushButton>
#include <memory>

namespace kestrel {
namespace {

} // namespace

RemoteSetting::RemoteSetting(EditSession &session, const TSThread &poller)
    : m_session(session), m_poller(poller)
{
}

void RemoteSetting::start(const RemoteRequest &request, std::function<void(bool reached)> done)
{
    // Set ahead of both paths, as the menu handler would have done, so the session and the panels
    // refer to the same parameter.
    m_session.EditCommand = request.unitCommand;
    if (textEntryLength(request.unitCommand) > 0)
        writeText(request, std::move(done));
    else
        stepChoice(request, std::move(done));
}

void RemoteSetting::writeText(const RemoteRequest &request, std::function<void(bool)> done)
{
    const char command = request.unitCommand;
    // Padded to the full entry length, so a shorter new value also overwrites the tail of a longer
    // old one.
    const QString padded = padText(fromCp1251(request.unitValue), textEntryLength(command));
    const QByteArray bytes = toCp1251(padded);
    // Shared because the job writes it and the completion callback reads it, both after this
    // function has returned.
    auto reached = std::make_shared<bool>(false);
    m_session.beginOpening();
    m_session.run(
        [this, command, bytes, padded, reached](ActionSteps &steps) {
            // As the menu opens the panel: the value is read first.
            m_session.beginEdit(steps, waits::EditDrained);
            const QByteArray raw = steps.exchange(QByteArray(1, command));
            // An alert that came with the reply (a "|" of the change before) is taken as such.
            const QByteArray reply = raw == absentReply() ? raw : steps.withoutAlerts(raw);
            // An absent or non-text reply ends the edit before anything is written. The flag is
            // still false then, so done gets false although the job itself ran to its end.
            if (reply == absentReply() || !isTextValue(reply)) {
                steps.onGui([this, command, text = fromCp1251(reply)] {
                    m_session.message(QStringLiteral("Не удалось прочитать значение %1: ответ ИБП «%2».")
                                          .arg(QString::fromLatin1(&command, 1), text));
                });
                m_session.finishPanel(steps, 1);
                return;
            }
            // Opening and closing are marked in one GUI call, so no click or key gets in between
            // while the state is Open; the OK and X handlers then return without acting.
            steps.onGui([this, padded] {
                ui::Form1Layout &f = m_session.form();
                f.Text1->setText(padded);
                f.Pizm1->raise();
                f.Pizm1->show();
                m_session.opened(1);
                m_session.beginClosing(1); // out of reach: the network's value goes out
            });
            // Then as OK sends it.
            unitsettings::writeText(steps, command, bytes);
            // Shows the text that was sent; it is not read back from the unit.
            steps.onGui([this, command, padded] { m_session.display().ShowReply(command, padded); });
            // The flag is set only after closePanel returns, so a job that ends earlier does not
            // report success.
            m_session.closePanel(steps, 1);
            *reached = true;
        },
        [done = std::move(done), reached](ActionOutcome outcome) {
            done(outcome == ActionOutcome::Done && *reached);
        });
}

void RemoteSetting::stepChoice(const RemoteRequest &request, std::function<void(bool)> done)
{
    const char command = request.unitCommand;
    // Trimmed here and compared with a trimmed read-back below, so spaces or line ends around a
    // value do not count as a difference.
    const QByteArray target = request.unitValue.trimmed();
    const QString name = QString::fromUtf8(request.command);
    auto reached = std::make_shared<bool>(false);
    m_session.beginOpening();
    m_session.run(
        [this, command, target, name, reached](ActionSteps &steps) {
            // As the menu opens the step panel: the value is read and selected.
            m_session.beginEdit(steps, waits::EditDrained);
            // current stays as the unit sent it, because the target is compared with that form;
            // only copies made for the display are decoded.
            QByteArray current = steps.withoutAlerts(steps.exchange(QByteArray(1, command)));
            // current is captured by value, since the job assigns it again after stepping.
            steps.onGui([this, command, current] {
                ui::Form1Layout &f = m_session.form();
                QString text = fromCp1251(current);
                m_session.display().DecodeReply(command, text);
                f.Text2->setText(text);
                f.PIzm2->raise();
                f.PIzm2->show();
                m_session.opened(2);
                m_session.beginClosing(2); // out of reach: the network steps it
            });
            // Then as "+" would, until the value is the one asked for or the list has come
            // round to where it began.
            current = unitsettings::stepTo(steps, m_poller, command, target, current,
                                           [this, &steps, command](const QByteArray &value) {
                                               // Called with a value read during the stepping, so
                                               // the panel and the page follow the unit.
                                               steps.onGui([this, command, value] {
                                                   QString text = fromCp1251(value);
                                                   m_session.display().DecodeReply(command, text);
                                                   m_session.display().ShowReply(command, text);
                                                   m_session.form().Text2->setText(text);
                                               });
                                           });
            *reached = current.trimmed() == target;
            // Missing the target does not fail the job: it is reported, the panel closes as usual,
            // and only the flag makes done receive false.
            if (!*reached) {
                steps.onGui([this, name, target, current] {
                    m_session.message(QStringLiteral("Значение %1 = %2 не установлено: ИБП читает «%3».")
                                          .arg(name, QString::fromLatin1(target), fromCp1251(current)));
                });
            }
            m_session.closePanel(steps, 2);
        },
        [done = std::move(done), reached](ActionOutcome outcome) {
            // Both parts are needed: a finished job may have missed the value, and the flag alone
            // does not tell how the job ended.
            done(outcome == ActionOutcome::Done && *reached);
        });
}

} // namespace kestrel
