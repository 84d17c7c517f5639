#pragma once

#include "common/Clock.h"
#include "records/DayFile.h"
#include "records/DayGridModel.h"
#include "records/FileWriter.h"
#include "records/ReadingJournal.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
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
// With a FileWriter, the table's owner (the GUI thread) never touches the disk after
// startUp(): a reading is handed to the writer as a journal line, a save as a copy of the
// table, a day change as the finished day's table, and the next day's file is read there too
// (its readings join the table at the next call). Without one, everything runs at once on the
// caller's thread.
//
// Every member function: the owner's thread only.
class DayHistory
{
public:
    static constexpr int kSaveIntervalSeconds = 5 * 60;

    DayHistory(QString directory, const Clock &clock, FileWriter *writer = nullptr);
    ~DayHistory();
    DayHistory(const DayHistory &) = delete;
    DayHistory &operator=(const DayHistory &) = delete;

    // Prepares the table and takes today's file: loads it when it exists, writes the empty
    // day when it does not; then replays the journal a crash left. Returns the text to show
    // the user, empty when all went well. Runs on the caller's thread, before anything else.
    QString startUp();

    // Any date other than the day file's, earlier ones included, is a day change.
    bool needsDayChange(const QDateTime &when) const;
    // Writes the finished day under its own name and moves on to the day of `when`.
    void changeDay(const QDateTime &when);
    // Stores a reading (column 1 to 3) in the row of `when`'s mark, running the day change
    // first when it is due. Returns true when a day change ran.
    bool storeReading(int column, const QDateTime &when, const QString &text);

    // Writes the table under the day file (and any finished day still unwritten). Without a
    // writer: true when it was written. With one: the table is handed over, and the result is
    // that of the saves finished so far (false while they fail).
    bool save();
    // Saves when readings arrived since the last save (or the last one failed) and that attempt
    // lies kSaveIntervalSeconds or more back (or the clock went back past it). True when it
    // saved (handed the table over).
    bool maybeSavePeriodically(const QDateTime &now);

    // Closing, after the last save(): waits at most `limit` for the writer to finish every file
    // handed to it (the journal synced). Returns what the user should be told: a save that
    // failed, or the writer still busy; empty when every write went through.
    QString finishWrites(std::chrono::milliseconds limit);

    // The last save that finished wrote everything (with a writer: the last one it ran).
    bool lastSaveOk() const;

    // What the user should be told (a failed save, a damaged file moved aside), once; empty
    // when nothing is pending. A failure is reported again only after a successful save.
    QString takeMessage();

    const QString &dayFile() const { return m_dayFile; }
    DayGridModel &model() { return m_model; }
    const DayGrid &grid() const { return m_model.grid(); }

private:
    struct Disk;

    void run(std::function<void()> job);
    void openDay(const QString &fileName);
    void startEmptyDay();
    void adoptLoadedDay();

    const Clock &m_clock;
    FileWriter *m_writer;
    std::shared_ptr<Disk> m_disk; // the files' side: touched by the jobs only
    DayGridModel m_model;
    QDate m_day; // the day of m_dayFile
    QString m_dayFile;
    bool m_currentDirty = false; // readings not yet handed to a save of m_dayFile
    QDateTime m_lastAttempt;
};

} // namespace kestrel
