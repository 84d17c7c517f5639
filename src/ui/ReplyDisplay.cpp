/*
 * Draws the unit's replies on the form. A reply first goes to the reply rules, which record it in
 * the unit model; render then reads the model and picks the widgets, gauges for 'P' and 'f' and a
 * table of fields for the rest. A draw ends with the mode note, preceded by the calibration
 * readiness unless a calibration is running, and both are worked out from what the gauges and
 * fields hold by then. The rules are either the caller's or a set owned here, whose host passes
 * calls on to the caller's host.
 */
#include "ui/ReplyDisplay.h"

#include "common/ThreadRole.h"
#include "display/ReplyRules.h"
#include "protocol/NumberReading.h"
#include "ui/CalibrationFrame.h"
#include "ui/Form1Layout.h"
#include "ui/ShapeFrame.h"
#include "ui/StatusFrame.h"
#include "ui/VerticalGauge.h"
#include "unit/UnitState.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTabWidget>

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
    // The pointers to members name a field without needing a frame; render applies them to Frame1
    // and Frame2.
    char command;
    QLineEdit *ui::TFrame1::*status;      // none: nullptr
    QLineEdit *ui::TFrame2::*calibration; // none: nullptr
};

// Field numbers in the two frames do not run in step: 'k' fills LE8 in the status frame but LE6 in
// the calibration frame. Commands '0', '4', '5' and '6' have a calibration field only.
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

// Case matters: 'l' and 'L' are separate rows. A command without a row gives nullptr, and render
// then writes no field for it.
const FieldRoute *routeOf(char command)
{
    for (const FieldRoute &route : kRoutes) {
        if (route.command == command)
            return &route;
    }
    return nullptr;
}

} // namespace

// The host of a display with rules of its own: the caller's host, with the calibration's
// on-screen part done here.
class ReplyDisplay::OwnHost : public DisplayHost
{
public:
    OwnHost(DisplayHost &outer, ReplyDisplay &display) : m_outer(outer), m_display(display) {}

    void postMessage(const QString &line) override { m_outer.postMessage(line); }
    bool pollingRunning() const override { return m_outer.pollingRunning(); }
    void PausePolling() override { m_outer.PausePolling(); }
    void ResumePolling() override { m_outer.ResumePolling(); }
    void delayLink(std::chrono::milliseconds wait) override { m_outer.delayLink(wait); }
    int calibrating() const override { return m_outer.calibrating(); }
    void setCalibrating(int value) override { m_outer.setCalibrating(value); }
    int generation() const override { return m_outer.generation(); }
    int trayValue() const override { return m_outer.trayValue(); }
    void setTrayText(const QString &text) override { m_outer.setTrayText(text); }
    void dayChanged() override { m_outer.dayChanged(); }
    // Handled here alone: the outer host is not told of ticks, while it is told of the
    // calibration's end below.
    void calibrationTick() override { m_display.blinkBorder(); }
    void calibrationEnded() override
    {
        m_outer.calibrationEnded();
        m_display.showCalibrationEnded();
    }

private:
    DisplayHost &m_outer;
    ReplyDisplay &m_display;
};

ReplyDisplay::ReplyDisplay(ui::Form1Layout &form, ReplyRules &rules, const DisplayHost &host, QLocale locale)
    : m_form(form), m_rules(&rules), m_host(&host), m_locale(std::move(locale))
{
}

// The own host receives *this before construction is finished, which works because it only stores
// the reference. The rules are made in the body, once their host and model exist; locale is copied
// into m_locale first and only then moved.
ReplyDisplay::ReplyDisplay(ui::Form1Layout &form, DisplayHost &host, DayHistory &days, const Clock &clock,
                           QLocale locale)
    : m_form(form), m_ownHost(std::make_unique<OwnHost>(host, *this)),
      m_ownUnit(std::make_unique<UnitState>()), m_host(&host), m_locale(locale)
{
    m_ownRules = std::make_unique<ReplyRules>(*m_ownHost, days, clock, std::move(locale), *m_ownUnit);
    m_rules = m_ownRules.get();
}

// Defaulted here because the owned types are complete in this place; unique_ptr cannot delete a
// type that is only declared, as in the header.
ReplyDisplay::~ReplyDisplay() = default;

UnitState &ReplyDisplay::unit()
{
    return m_rules->unit();
}

void ReplyDisplay::ShowPolledReply(char command, int index, const QByteArray &reply)
{
    requireGuiThread("ReplyDisplay::ShowPolledReply");
    // The rules must record the reply before render, which reads it back from the model.
    m_rules->polledReply(command, index, reply);
    render(command, NoteWording::Polled);
}

void ReplyDisplay::ShowReply(char command, const QString &text)
{
    requireGuiThread("ReplyDisplay::ShowReply");
    m_rules->editReply(command, text);
    render(command, NoteWording::Edit);
}

void ReplyDisplay::DecodeReply(char command, QString &reply)
{
    // The caller's string is passed on by reference, so the rules can change it in place; nothing
    // is drawn.
    m_rules->DecodeReply(command, reply);
}

void ReplyDisplay::CheckAlerts(QString &text)
{
    requireGuiThread("ReplyDisplay::CheckAlerts");
    m_rules->CheckAlerts(text);
}

void ReplyDisplay::render(char command, NoteWording wording)
{
    // The snapshot is held for the whole draw, so the reading taken from it stays valid.
    const UnitSnapshotPtr unit = m_rules->unit().snapshot();
    const UnitReading *reading = unit->reply(command);
    // A command with no reply in the model gives an empty text, which clears its field.
    const QString text = reading != nullptr ? reading->shown : QString();
    if (command == 'P') {
        showLoad(text);
    } else if (command == 'f') {
        showCharge(text);
    } else if (const FieldRoute *route = routeOf(command)) {
        if (route->status != nullptr)
            showIn(m_form.Frame1->*route->status, text);
        // Register 4 means nothing on generation 2 units; its field is hidden there.
        const bool skipRegister4 = command == '4' && m_host->generation() == 2;
        if (route->calibration != nullptr && !skipRegister4)
            showIn(m_form.Frame2->*route->calibration, text);
    }
    // While the value is 1, the calibration buttons and their notes stay as they are; any other
    // value refreshes them.
    if (m_host->calibrating() != 1)
        showReadiness(wording);
    // Must follow the routing above: it reads status field LE18, which a 'C' reply has just
    // filled.
    showModeNote();
}

// The text is turned into a number once, and the colour, the position and both figures come from
// it, so they cannot disagree. The gauge's position is also what showReadiness later takes as the
// load.
void ReplyDisplay::showLoad(const QString &text)
{
    const double value = StrToValue(text);
    const QString figure = figureText(value, m_locale);
    m_form.Frame1->LE21->setColor(loadGaugeColor(value));
    m_form.Frame1->L1->setText(figure);
    m_form.Frame1->LE21->setPosition(gaugePosition(value));
    showIn(m_form.Frame2->LE13, figure);
}

// Works as showLoad does, with the charge's own colour rule; LE22 then holds the charge for
// showReadiness.
void ReplyDisplay::showCharge(const QString &text)
{
    const double value = StrToValue(text);
    const QString figure = figureText(value, m_locale);
    m_form.Frame1->LE22->setColor(chargeGaugeColor(value));
    m_form.Frame1->L2->setText(figure);
    m_form.Frame1->LE22->setPosition(gaugePosition(value));
    showIn(m_form.Frame2->LE19, figure);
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
    const ModeNote note = calibrationModeNote(m_host->generation(), m_form.Frame1->LE18->text());
    m_form.Label8->setText(note.text);
    // A note without a colour of its own leaves the label in the colour last set.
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

void ReplyDisplay::blinkBorder()
{
    // Any colour other than the blue turns blue, so calls starting from some third colour give
    // blue, red, blue.
    m_form.Border->setPenColor(m_form.Border->penColor() == kCancelBorderBlue ? kCancelBorderRed
                                                                              : kCancelBorderBlue);
}

void ReplyDisplay::showCalibrationEnded()
{
    m_form.Page->setEnabled(true);
    m_form.PCancel->hide();
}

} // namespace kestrel
