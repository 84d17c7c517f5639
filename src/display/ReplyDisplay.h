#pragma once

#include "display/DisplayRules.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace kestrel {

class Clock;
class DayHistory;
class DisplayHost;

namespace ui {
struct Form1Layout;
}

// Puts each reply where the user sees it: the status and calibration frames, the load and
// charge gauges, the calibration buttons with their notes and the calibration-mode note.
// On the way it reports the alert characters mixed into the reply and decodes it, which
// records the readings in the day table and keeps the tray text current. GUI thread only.
class ReplyDisplay
{
public:
    ReplyDisplay(ui::Form1Layout &form, DisplayHost &host, DayHistory &days, const Clock &clock,
                 QLocale locale);

    // One polled reply: the command at `index` (1-based) of the poll list, the raw bytes as
    // collected (Windows-1251).
    void ShowPolledReply(char command, int index, const QByteArray &reply);
    // An editor's value: the caller's command and its own text (copied; the caller's text is unchanged).
    void ShowReply(char command, const QString &text);

    // Turns a reply into the text shown for it ("NA" for an empty one, words for coded
    // answers), running the day change when the date has moved on, recording the mains
    // voltage, temperature and battery voltage, and updating the tray text.
    void DecodeReply(char command, QString &reply);

    // Removes the alert characters from the text and posts the message of the last one.
    // While a calibration runs, "!" is reported as the calibration going on, "$" ends the
    // calibration, and the frame of the cancel panel changes colour on every call.
    void CheckAlerts(QString &text);

    // The colour the calibration-mode note is drawn in.
    QColor label8Color() const;

private:
    void show(char command, QString text, NoteWording wording);
    void dispatch(char command, const QString &text);
    void showLoad(const QString &text);
    void showCharge(const QString &text);
    void checkSmartMode(const QString &text);
    void showReadiness(NoteWording wording);
    void showModeNote();
    QString endCalibration(); // returns the message line
    void post(const QString &text);
    void post(const QDateTime &when, const QString &text);
    void changeDay(const QDateTime &now);
    void postDayMessages(const QDateTime &now);

    ui::Form1Layout &m_form;
    DisplayHost &m_host;
    DayHistory &m_days;
    const Clock &m_clock;
    QLocale m_locale;
    // Position in the poll list of the last polled reply; the smart-mode check of an
    // editor's reply looks at it too.
    int m_lastIndex = 0;
};

} // namespace kestrel
