#include "ui/edit/ParameterEditController.h"

#include "common/Cp1251.h"
#include "common/Waits.h"
#include "monitor/UnitSettings.h"
#include "protocol/CommandExchange.h"
#include "protocol/EditRules.h"
#include "ui/CalibrationFrame.h"
#include "ui/EditKeys.h"
#include "ui/Form1Layout.h"
#include "ui/ReplyDisplay.h"
#include "ui/edit/EditSession.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace kestrel {

ParameterEditController::ParameterEditController(EditSession &session, QObject *parent)
    : QObject(parent), m_session(session)
{
    ui::Form1Layout &f = m_session.form();
    connect(f.Frame2, &ui::TFrame2::contextPopup, this, &ParameterEditController::Frame2LE1ContextPopup);
    connect(f.N1, &QAction::triggered, this, &ParameterEditController::N1Click);
    connect(f.N2, &QAction::triggered, this, &ParameterEditController::N2Click);
    connect(f.Ok1, &QPushButton::clicked, this, &ParameterEditController::Ok1Click);
    connect(f.Ok2, &QPushButton::clicked, this, &ParameterEditController::Ok2Click);
    connect(f.Minus, &QPushButton::clicked, this, &ParameterEditController::MinusClick);
    connect(f.Plus, &QPushButton::clicked, this, &ParameterEditController::PlusClick);
    for (QPushButton *esc : {f.esc1, f.esc2, f.esc3})
        connect(esc, &QPushButton::clicked, this, [this, esc] { esc1Click(esc->property("Tag").toInt()); });
    f.Text1->installEventFilter(this);
    f.Text2->installEventFilter(this);
}

void ParameterEditController::Frame2LE1ContextPopup(QLineEdit *field)
{
    m_session.EditCommand = static_cast<char>(field->property("Tag").toInt());
    if (const int length = textEntryLength(m_session.EditCommand); length > 0)
        m_session.form().Text1->setMaxLength(length);
}

void ParameterEditController::N1Click()
{
    if (m_session.state() != EditSession::State::Idle)
        return;
    m_session.beginOpening();
    const QByteArray command(1, m_session.EditCommand);
    m_session.run([this, command](ActionSteps &steps) {
        m_session.beginEdit(steps, waits::EditDrained);
        const QByteArray reply = steps.exchange(command);
        if (reply == absentReply() || !isTextValue(reply)) {
            // Nothing to edit: what came back would be written into the EEPROM by an OK
            // without a key typed. The edit ends here, as if it had never opened.
            steps.withoutAlerts(reply);
            steps.onGui([this, command, text = fromCp1251(reply)] {
                const QString problem = QStringLiteral("Не удалось прочитать значение %1: ответ ИБП «%2».")
                                            .arg(QString::fromLatin1(command), text);
                m_session.message(problem);
                m_session.box(QMessageBox::Warning, problem);
            });
            m_session.finishPanel(steps, 1);
            return;
        }
        steps.onGui([this, reply] {
            ui::Form1Layout &f = m_session.form();
            m_readText = reply;
            f.Text1->setText(fromCp1251(reply)); // as read, undecoded
            f.Pizm1->raise();
            f.Pizm1->show();
            f.Text1->setFocus();
            m_session.opened(1);
        });
    });
}

void ParameterEditController::Ok1Click()
{
    if (m_session.state() != EditSession::State::Open || m_session.openPanel() != 1)
        return;
    QLineEdit *text1 = m_session.form().Text1;
    // A value longer than the line that the user left alone goes back whole: the line
    // itself keeps only as many characters as its maximum length.
    const QString typed = text1->isModified() ? text1->text() : fromCp1251(m_readText);
    const QString padded = padText(typed, text1->maxLength());
    const QByteArray bytes = toCp1251(padded);
    if (fromCp1251(bytes) != padded) {
        // Never send the UPS a character the user did not type.
        m_session.box(
            QMessageBox::Warning,
            QStringLiteral("Текст содержит символы, которые ИБП не может сохранить. Исправьте текст."));
        return;
    }
    m_session.beginClosing(1);
    const char command = m_session.EditCommand;
    m_session.run([this, command, bytes, padded](ActionSteps &steps) {
        // What the unit says meanwhile is only scanned for alerts at the end: with a server on,
        // they are taken as they come. Closing abandons the text between two characters.
        unitsettings::writeText(steps, command, bytes);
        steps.onGui([this, command, padded] { m_session.display().ShowReply(command, padded); });
        m_session.closePanel(steps, 1);
    });
}

void ParameterEditController::N2Click()
{
    if (m_session.state() != EditSession::State::Idle)
        return;
    m_session.beginOpening();
    const char command = m_session.EditCommand;
    m_session.run([this, command](ActionSteps &steps) {
        m_session.beginEdit(steps, waits::EditDrained);
        const QByteArray reply = steps.withoutAlerts(steps.exchange(QByteArray(1, command)));
        m_session.selected();
        steps.onGui([this, command, reply] {
            ui::Form1Layout &f = m_session.form();
            QString text = fromCp1251(reply);
            m_session.display().DecodeReply(command, text);
            f.Text2->setText(text);
            f.Plus->setVisible(true);
            f.PIzm2->raise();
            f.PIzm2->show();
            f.Text2->setFocus();
            m_session.opened(2);
        });
    });
}

void ParameterEditController::MinusClick()
{
    step('-');
}

void ParameterEditController::PlusClick()
{
    step('+');
}

void ParameterEditController::step(char direction)
{
    if (m_session.state() != EditSession::State::Open || m_session.openPanel() != 2)
        return;
    const char command = m_session.EditCommand;
    // Presses faster than the exchanges queue up and run in order.
    m_session.run([this, command, direction](ActionSteps &steps) {
        // A status read while the panel waited left "Q" selected in the unit: select the
        // parameter again, so the step changes it and nothing else.
        if (!m_session.selectionKept())
            steps.withoutAlerts(steps.exchange(QByteArray(1, command)));
        steps.withoutAlerts(steps.exchange(QByteArray(1, direction)));
        const QByteArray reply = steps.withoutAlerts(steps.exchange(QByteArray(1, command)));
        m_session.selected();
        steps.onGui([this, command, reply] {
            QString text = fromCp1251(reply);
            m_session.display().DecodeReply(command, text);
            m_session.display().ShowReply(command, text);
            m_session.form().Text2->setText(text);
        });
    });
}

void ParameterEditController::Ok2Click()
{
    if (m_session.state() != EditSession::State::Open || m_session.openPanel() != 2)
        return;
    m_session.beginClosing(2);
    m_session.run([this](ActionSteps &steps) { m_session.closePanel(steps, 2); });
}

void ParameterEditController::esc1Click(int tag)
{
    const EditSession::State state = m_session.state();
    if (m_session.openPanel() != tag ||
        (state != EditSession::State::Open && state != EditSession::State::Stepping))
        return;
    // A register stepping under way stops after the step it is making; the panel closes
    // once it has.
    if (state == EditSession::State::Stepping)
        m_session.cancelStepping();
    m_session.beginClosing(tag);
    m_session.run([this, tag](ActionSteps &steps) { m_session.closePanel(steps, tag); });
}

bool ParameterEditController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const int tag = watched->property("Tag").toInt();
    switch (ui::textKeyDecision(key->key(), key->text()).action) {
    case ui::KeyAction::Close:
        esc1Click(tag);
        return true;
    case ui::KeyAction::Confirm:
        if (tag == 1)
            Ok1Click();
        else
            Ok2Click();
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace kestrel
