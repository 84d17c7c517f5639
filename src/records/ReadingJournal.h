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
class ReadingJournal
{
public:
    static constexpr const char *kFileName = "readings.journal";

    explicit ReadingJournal(QString path);

    // One line, written and synced to the disk before it returns. A line left torn by an
    // earlier crash is ended first, so the new one stays whole. False (and *error) on failure.
    bool append(const JournalEntry &entry, QString *error = nullptr);
    std::vector<JournalEntry> read() const;
    bool exists() const;
    // False (and *error) when it exists and could not be removed.
    bool remove(QString *error = nullptr);

    const QString &path() const { return m_path; }

private:
    QString m_path;
    QByteArray m_encodedPath;
    bool m_tailChecked = false; // the file's end was checked for a torn line this run
};

} // namespace kestrel
