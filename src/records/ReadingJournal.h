#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QString>
#include <vector>

namespace kestrel {

// One reading as the day table received it: the cell (column 1 to 3, row 1 to 5761) of the
// day `date`.
struct JournalEntry
{
    QDate date;
    int row = 0;
    int column = 0;
    QString text;

    bool operator==(const JournalEntry &) const = default;
};

// One journal line: "ddmmyy row column text" and CR LF, Windows-1251. In the text a backslash,
// a CR and an LF are written as \\, \r and \n, so a line never breaks inside a reading.
QByteArray formatJournalLine(const JournalEntry &entry);

// The entries of a journal's bytes in order. A last line without its CR LF (torn by a crash or
// a power cut), a line with a raw CR in it (a torn line ended later) and lines that are not
// entries are skipped.
std::vector<JournalEntry> parseJournal(QByteArrayView bytes);

// The journal beside the day files: every reading stored in the day table is appended at once,
// so a crash or a power cut between two saves of the day file loses nothing. Replayed at start
// and removed once the day files hold its readings.
//
// The file stays open between appends. An append is one write(): once it returns, a crash of the
// program loses nothing, the kernel has the line. sync() makes the lines durable against a power
// cut; the owner decides how often (the file writer: at most once a second).
class ReadingJournal
{
public:
    static constexpr const char *kFileName = "readings.journal";

    explicit ReadingJournal(QString path);
    ~ReadingJournal();
    ReadingJournal(const ReadingJournal &) = delete;
    ReadingJournal &operator=(const ReadingJournal &) = delete;

    // One line, written before it returns (not synced). A line left torn by an earlier crash is
    // ended first, so the new one stays whole. False (and *error) on failure.
    bool append(const JournalEntry &entry, QString *error = nullptr);
    // Syncs what was appended since the last sync (nothing to do: true). False (and *error) on
    // failure.
    bool sync(QString *error = nullptr);
    // For an owner that syncs elsewhere: the descriptor holding lines appended since the last
    // sync, or -1 when there are none. They count as synced from here on; the owner reports a
    // sync that fails. The descriptor is the journal's: valid until its next call.
    int takeUnsynced();

    std::vector<JournalEntry> read() const;
    bool exists() const;
    // False (and *error) when it exists and could not be removed.
    bool remove(QString *error = nullptr);

    const QString &path() const { return m_path; }

private:
    bool openFile(QString *error);
    void closeFile();

    QString m_path;
    QByteArray m_encodedPath;
    int m_fd = -1;
    bool m_tailChecked = false; // the file's end was checked for a torn line since it was opened
    bool m_unsynced = false;    // lines written since the last sync
};

} // namespace kestrel
