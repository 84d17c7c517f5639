#include "display/ReplyDisplay.h"

#include "common/Clock.h"
#include "common/Cp1251.h"
#include "common/ThreadRole.h"
#include "common/Waits.h"
#include "display/DisplayHost.h"
#include "protocol/AlertTable.h"
#include "protocol/NumberReading.h"
#include "protocol/ReplyCodes.h"
#include "records/DayHistory.h"
#include "records/MessageLog.h"
#include "ui/CalibrationFrame.h"
#include "ui/Form1Layout.h"
#include "ui/ShapeFrame.h"
#include "ui/StatusFrame.h"
#include "ui/VerticalGauge.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTabWidget>
#include <chrono>

namespace kestrel {
namespace {

// Rewriting a field with the text it already holds would move its cursor to the end, so a
// long value would show its tail; unchanged fields are left alone.
void showIn(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

// Which field of each frame shows a command's text. "P", "f" and "Y" have rules of their own.
struct FieldRoute
{
    char command;
    QLineEdit *ui::TFrame1::*status;      // none: nullptr
    QLineEdit *ui::TFrame2::*calibration; // none: nullptr
};

const FieldRoute kRoutes[] = {
    {'c', &ui::TFrame1::LE1, &ui::TFrame2::LE1},
    {'m', &ui::TFrame1::LE2, &ui::TFrame2::LE2},
    {'n', &ui::TFrame1::LE3, &ui::TFrame2::LE3},
    {'x', &ui::TFrame1::LE4, &ui::TFrame2::LE4},
    {'B', &ui::TFrame1::LE5, &ui::TFrame2::LE5},
    {'g', &ui::TFrame1::LE6, nullptr},
    {'>', &ui::TFrame1::LE7, nullptr},
    {'k', &ui::TFrame1::LE8, &ui::TFrame2::LE6},
    {'E', &ui::TFrame1::LE9, &ui::TFrame2::LE7},
    {'s', &ui::TFrame1::LE10, &ui::TFrame2::LE8},
    {'o', &ui::TFrame1::LE11, &ui::TFrame2::LE9},
    {'N', &ui::TFrame1::LE12, nullptr},
    {'l', &ui::TFrame1::LE14, &ui::TFrame2::LE10},
    {'L', &ui::TFrame1::LE13, &ui::TFrame2::LE11},
    {'M', &ui::TFrame1::LE15, nullptr},
    {'u', &ui::TFrame1::LE16, &ui::TFrame2::LE12},
    {'O', &ui::TFrame1::LE17, nullptr},
    {'C', &ui::TFrame1::LE18, nullptr},
    {'F', &ui::TFrame1::LE19, nullptr},
    {'j', &ui::TFrame1::LE20, &ui::TFrame2::LE18},
    {'Q', &ui::TFrame1::LE23, nullptr},
    {'0', nullptr, &ui::TFrame2::LE14},
    {'4', nullptr, &ui::TFrame2::LE15},
    {'5', nullptr, &ui::TFrame2::LE16},
    {'6', nullptr, &ui::TFrame2::LE17},
};

const FieldRoute *routeOf(char command)
{
    for (const FieldRoute &route : kRoutes) {
        if (route.command == command)
            return &route;
    }
    return nullptr;
}

// A day file holds one cell per line, so a line break inside a reading (a garbled reply can
// carry one past the line end the exchange removes) would shift every later cell of the day.
QString withoutLineBreaks(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// The "Y" that opens the poll list; second-generation units have another one further on.
constexpr int kSmartModeIndex = 1;

} // namespace

ReplyDisplay::ReplyDisplay(ui::Form1Layout &form, DisplayHost &host, DayHistory &days, const Clock &clock,
                           QLocale locale)
    : m_form(form), m_host(host), m_days(days), m_clock(clock), m_locale(std::move(locale))
{
}

void ReplyDisplay::ShowPolledReply(char command, int index, const QByteArray &reply)
{
    requireGuiThread("ReplyDisplay::ShowPolledReply");
    m_lastIndex = index;
    show(command, fromCp1251(reply), NoteWording::Polled);
}

void ReplyDisplay::ShowReply(char command, const QString &text)
{
    requireGuiThread("ReplyDisplay::ShowReply");
    show(command, text, NoteWording::Edit);
}

void ReplyDisplay::show(char command, QString text, NoteWording wording)
{
    CheckAlerts(text);
    DecodeReply(command, text);
    dispatch(command, text);
    if (m_host.calibrating() != 1)
        showReadiness(wording);
    showModeNote();
}

void ReplyDisplay::dispatch(char command, const QString &text)
{
    switch (command) {
    case 'Y':
        checkSmartMode(text);
        return;
    case 'P':
        showLoad(text);
        return;
    case 'f':
        showCharge(text);
        return;
    default:
        break;
    }
    const FieldRoute *route = routeOf(command);
    if (route == nullptr)
        return;
    if (route->status != nullptr)
        showIn(m_form.Frame1->*route->status, text);
    // Register 4 means nothing on generation 2 units; its field is hidden there.
    const bool skipRegister4 = command == '4' && m_host.generation() == 2;
    if (route->calibration != nullptr && !skipRegister4)
        showIn(m_form.Frame2->*route->calibration, text);
    // "6" ends a pass through the poll list. Nothing needs processing here: the window keeps
    // handling its events while the link thread waits for the display.
}

void ReplyDisplay::showLoad(const QString &text)
{
    const double value = StrToValue(text);
    const QString figure = figureText(value, m_locale);
    m_form.Frame1->LE21->setColor(loadGaugeColor(value));
    m_form.Frame1->L1->setText(figure);
    m_form.Frame1->LE21->setPosition(gaugePosition(value));
    showIn(m_form.Frame2->LE13, figure);
}

void ReplyDisplay::showCharge(const QString &text)
{
    const double value = StrToValue(text);
    const QString figure = figureText(value, m_locale);
    m_form.Frame1->LE22->setColor(chargeGaugeColor(value));
    m_form.Frame1->L2->setText(figure);
    m_form.Frame1->LE22->setPosition(gaugePosition(value));
    showIn(m_form.Frame2->LE19, figure);
}

void ReplyDisplay::checkSmartMode(const QString &text)
{
    if (m_lastIndex == kSmartModeIndex && text != QLatin1String("SM"))
        post(QStringLiteral(" UPS не отвечает"));
}

void ReplyDisplay::showReadiness(NoteWording wording)
{
    // The gauges hold the last load and charge, whichever reply moved them.
    const Readiness readiness =
        calibrationReadiness(m_form.Frame1->LE21->position(), m_form.Frame1->LE22->position(), wording);
    m_form.KalibButton1->setEnabled(readiness.buttonsEnabled);
    m_form.KalibButton2->setEnabled(readiness.buttonsEnabled);
    m_form.Shape4->setPenColor(readiness.shape4);
    m_form.Shape5->setPenColor(readiness.shape5);
    m_form.Label3->setText(readiness.label3);
}

void ReplyDisplay::showModeNote()
{
    const ModeNote note = calibrationModeNote(m_host.generation(), m_form.Frame1->LE18->text());
    m_form.Label8->setText(note.text);
    if (!note.color.isValid())
        return;
    QPalette palette = m_form.Label8->palette();
    palette.setColor(QPalette::WindowText, note.color);
    m_form.Label8->setPalette(palette);
}

QColor ReplyDisplay::label8Color() const
{
    return m_form.Label8->palette().color(QPalette::WindowText);
}

void ReplyDisplay::DecodeReply(char command, QString &reply)
{
    const QDateTime now = m_clock.now();
    if (reply.isEmpty())
        reply = QStringLiteral("NA");
    // The finished day is written before anything of this reply is stored in the new one.
    if (m_days.needsDayChange(now))
        changeDay(now);

    const int column = readingColumn(command);
    if (column != 0) {
        m_days.storeReading(column, now, withoutLineBreaks(reply));
        m_days.maybeSavePeriodically(now);
        postDayMessages(now);
        if (trayCommand(m_host.trayValue()) == command)
            m_host.setTrayText(trayFigure(reply));
        return;
    }
    reply = decodeReplyText(command, reply);
}

void ReplyDisplay::changeDay(const QDateTime &now)
{
    // An editor may have paused polling; it stays paused for the editor to resume.
    const bool wasRunning = m_host.pollingRunning();
    m_host.PausePolling();
    m_days.changeDay(now);
    if (wasRunning)
        m_host.ResumePolling();
    m_host.dayChanged();
    postDayMessages(now);
}

void ReplyDisplay::postDayMessages(const QDateTime &now)
{
    const QString text = m_days.takeMessage();
    if (text.isEmpty())
        return;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        post(now, QLatin1Char(' ') + line);
}

void ReplyDisplay::CheckAlerts(QString &text)
{
    requireGuiThread("ReplyDisplay::CheckAlerts");
    AlertSplit split = splitAlerts(text);
    QString message;
    for (const char alert : split.alerts) {
        const bool calibrating = m_host.calibrating() == 1;
        if (calibrating && alert == '!')
            message = messageLine(m_clock.now(), QStringLiteral(" идет калибровка"), m_locale);
        else if (calibrating && alert == '$')
            message = endCalibration();
        else
            message = messageLine(m_clock.now(), alertText(alert), m_locale);
    }
    if (!message.isEmpty())
        m_host.postMessage(message);

    // The cancel panel's frame blinks blue and red, one change per reply, while calibrating.
    if (m_host.calibrating() == 1)
        m_form.Border->setPenColor(m_form.Border->penColor() == kCancelBorderBlue ? kCancelBorderRed
                                                                                  : kCancelBorderBlue);

    text = std::move(split.rest);
}

QString ReplyDisplay::endCalibration()
{
    // Mains is back: the unit has finished its calibration run.
    m_host.PausePolling();
    m_host.delayLink(waits::CalibrationEnd);
    m_form.Page->setEnabled(true);
    m_host.setCalibrating(0);
    m_form.PCancel->hide();
    const QString message =
        messageLine(m_clock.now(), QStringLiteral(" калибровка успешно закончена"), m_locale);
    m_host.delayLink(waits::CalibrationEnd);
    m_host.ResumePolling();
    return message;
}

void ReplyDisplay::post(const QString &text)
{
    post(m_clock.now(), text);
}

void ReplyDisplay::post(const QDateTime &when, const QString &text)
{
    m_host.postMessage(messageLine(when, text, m_locale));
}

} // namespace kestrel
