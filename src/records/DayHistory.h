#pragma once

#include "common/Clock.h"
#include "records/DayFile.h"
#include "records/DayGridModel.h"
#include "records/ReadingJournal.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace kestrel {

// The live day table and the name of its file. Readings of the mains voltage (column 1),
// the temperature (2) and the battery voltage (3) go into the row of their 15-second mark;
// the table is written whole under the day's name.
//
// What keeps readings from being lost:
// - every write goes to a temporary file that replaces the old one only when complete;
// - a failed write keeps the data in memory, is reported once and retried at the next save;
//   a finished day that could not be written at the day change is kept until it can;
// - an existing day file that cannot be read is moved aside under a new name before
//   anything is written under its name, never overwritten;
// - a day change onto a date whose file already exists (the clock was set back, or another
//   run wrote it) continues that file instead of replacing it with an empty day;
// - the table is also written every few minutes while readings arrive;
// - every reading is also appended to a journal at once; at start the journal is replayed
//   (another day's readings into that day's file) and it is removed once the day files hold
//   everything it has, so a crash or a power cut between two saves loses nothing.
//
// Main thread only.
class DayHistory
{
public:
    static constexpr int kSaveIntervalSeconds = 5 * 60;

    DayHistory(QString directory, const Clock &clock);
    DayHistory(const DayHistory &) = delete;
    DayHistory &operator=(const DayHistory &) = delete;

    // Prepares the table and takes today's file: loads it when it exists, writes the empty
    // day when it does not; then replays the journal a crash left. Returns the text to show
    // the user, empty when all went well.
    QString startUp();

    // Any date other than the day file's, earlier ones included, is a day change.
    bool needsDayChange(const QDateTime &when) const;
    // Writes the finished day under its own name and moves on to the day of `when`.
    void changeDay(const QDateTime &when);
    // Stores a reading (column 1 to 3) in the row of `when`'s mark, running the day change
    // first when it is due. Returns true when a day change ran.
    bool storeReading(int column, const QDateTime &when, const QString &text);

    // Writes the table under the day file (and any finished day still unwritten).
    bool save();
    // Saves when readings arrived since the last save and that attempt lies
    // kSaveIntervalSeconds or more back (or the clock went back past it). True when it saved.
    bool maybeSavePeriodically(const QDateTime &now);

    // What the user should be told (a failed save, a damaged file moved aside), once; empty
    // when nothing is pending. A failure is reported again only after a successful save.
    QString takeMessage();

    const QString &dayFile() const { return m_dayFile; }
    DayGridModel &model() { return m_model; }
    const DayGrid &grid() const { return m_model.grid(); }

private:
    struct UnsavedDay
    {
        QString fileName;
        DayGrid grid;
    };

    QString pathOf(const QString &fileName) const;
    void openDay(const QString &fileName);
    void startEmptyDay();
    bool writeDay(const QString &fileName, const DayGrid &grid, QStringList &errors);
    bool moveAside(const QString &fileName, QStringList &errors);
    bool flushUnsaved(QStringList &errors);
    void settle(bool ok, const QStringList &errors);
    bool replayJournal();
    void journal(int column, int row, const QDate &date, const QString &text);
    void dropJournalIfSaved();
    void queueMessage(const QString &text);

    QString m_directory;
    const Clock &m_clock;
    DayGridModel m_model;
    QString m_dayFile;
    bool m_currentDirty = false;          // readings not yet written under m_dayFile
    std::vector<UnsavedDay> m_unsaved;    // finished days whose write failed
    QHash<QString, LoadStatus> m_damaged; // files to move aside before writing their name
    QDateTime m_lastAttempt;
    bool m_failing = false; // inside a streak of failed saves, already reported
    ReadingJournal m_journal;
    bool m_journalFailing = false; // inside a streak of failed journal appends, already reported
    QStringList m_messages;
};

} // namespace kestrel
