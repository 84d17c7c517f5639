#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <vector>

namespace kestrel {

class Clock;
class DayHistory;
class DisplayHost;
class UnitState;

// What a reply means, with no widget in sight: the alert characters mixed into it become
// messages (and the end of a calibration), the readings go into the day table, the coded
// answers become words, and the unit model learns the reply. The window draws itself from the
// model afterwards; without a window the same rules keep the records and the model.
// Runs on the thread that writes the model (the GUI thread of the window).
class ReplyRules
{
public:
    ReplyRules(DisplayHost &host, DayHistory &days, const Clock &clock, QLocale locale, UnitState &unit);

    // One polled reply: the command at `index` (1-based) of the poll list, the raw bytes as
    // collected (Windows-1251). Returns the text shown for it.
    QString polledReply(char command, int index, const QByteArray &reply);
    // An editor's value: the caller's command and its own text. Returns the text shown.
    QString editReply(char command, const QString &text);
    // The status read while polling pauses (for the servers): the reply to "Q" reaches the unit
    // model and its alerts are reported, but nothing else happens (no day change, no view).
    void statusRead(const QByteArray &reply);

    // Turns a reply into the text shown for it ("NA" for an empty one, words for coded
    // answers), running the day change when the date has moved on, recording the mains
    // voltage, temperature and battery voltage, and updating the tray text.
    void DecodeReply(char command, QString &reply);

    // Removes the alert characters from the text and posts the message of the last one.
    // While a calibration runs, "!" is reported as the calibration going on and "$" ends the
    // calibration. Every alert character counts in the unit model and changes the status
    // flag it tells.
    void CheckAlerts(QString &text);

    // A unit that gives no valid reply to this many exchanges in a row counts as silent.
    static constexpr int kSilentAfter = 2;

    UnitState &unit() { return m_unit; }

private:
    // Where a reply comes from: the poll list, an editor, or a status read while polling pauses.
    enum class Source { Polled, Edit, StatusRead };
    QString apply(char command, QString text, Source source);
    // CheckAlerts, returning the alert characters; `tick`: the reply counts for the blinking.
    std::vector<char> takeAlerts(QString &text, bool tick);
    void checkSmartMode(const QString &text);
    QString endCalibration(); // returns the message line
    void post(const QString &text);
    void post(const QDateTime &when, const QString &text);
    void changeDay(const QDateTime &now);
    void postDayMessages(const QDateTime &now);

    DisplayHost &m_host;
    DayHistory &m_days;
    const Clock &m_clock;
    QLocale m_locale;
    UnitState &m_unit;
    // Position in the poll list of the last polled reply; the smart-mode check of an
    // editor's reply looks at it too.
    int m_lastIndex = 0;
    int m_failedInARow = 0; // exchanges without a valid reply since the last valid one
};

} // namespace kestrel
