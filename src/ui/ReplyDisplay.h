#pragma once

#include "display/DisplayHost.h"
#include "display/DisplayRules.h"

#include <QByteArray>
#include <QColor>
#include <QLocale>
#include <QString>
#include <memory>

namespace kestrel {

class Clock;
class DayHistory;
class ReplyRules;
class UnitState;

namespace ui {
struct Form1Layout;
}

// Puts each reply where the user sees it: the status and calibration frames, the load and
// charge gauges, the calibration buttons with their notes and the calibration-mode note. The
// reply's meaning comes from the reply rules, which record it in the unit model; the widgets
// are drawn from the model. GUI thread only.
class ReplyDisplay
{
public:
    // The window's display: the rules (and the model behind them) belong to the monitor.
    ReplyDisplay(ui::Form1Layout &form, ReplyRules &rules, const DisplayHost &host, QLocale locale);
    // A display with rules and a model of its own, for a form without the rest of the program.
    ReplyDisplay(ui::Form1Layout &form, DisplayHost &host, DayHistory &days, const Clock &clock,
                 QLocale locale);
    ~ReplyDisplay();

    // One polled reply: the command at `index` (1-based) of the poll list, the raw bytes as
    // collected (Windows-1251).
    void ShowPolledReply(char command, int index, const QByteArray &reply);
    // An editor's value: the caller's command and its own text (copied; the caller's text is unchanged).
    void ShowReply(char command, const QString &text);
    // Draws what the model holds for `command` (after the rules have taken its reply).
    void render(char command, NoteWording wording);

    void DecodeReply(char command, QString &reply);
    void CheckAlerts(QString &text);

    // While calibrating, once per reply: the cancel panel's frame blinks blue and red.
    void blinkBorder();
    // The unit ended its calibration: the pages come back and the cancel panel goes.
    void showCalibrationEnded();

    // The colour the calibration-mode note is drawn in.
    QColor label8Color() const;

    UnitState &unit();

private:
    class OwnHost;
    void showLoad(const QString &text);
    void showCharge(const QString &text);
    void showReadiness(NoteWording wording);
    void showModeNote();

    ui::Form1Layout &m_form;
    // Only for a display with rules of its own.
    std::unique_ptr<OwnHost> m_ownHost;
    std::unique_ptr<UnitState> m_ownUnit;
    std::unique_ptr<ReplyRules> m_ownRules;
    ReplyRules *m_rules = nullptr;
    const DisplayHost *m_host = nullptr;
    QLocale m_locale;
};

} // namespace kestrel
