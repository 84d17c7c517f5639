/*
 * Appends table readings to a text journal and turns the journal's bytes back into entries. An
 * append formats the entry, makes sure a descriptor with a still linked file is open, looks at the
 * file's end when that has not been vouched for yet, and then writes. Both directions rest on CR
 * LF as the only line end: the writer escapes CR and LF inside the text, and the parser cuts at CR
 * LF and drops what does not parse. Writing and syncing are separate steps joined by m_unsynced.
 * Nothing here locks, so calls on one object must not overlap.
 */
#include "records/ReadingJournal.h"

#include "common/Cp1251.h"
#include "records/DayGrid.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel {
namespace {

// The backslash is doubled as well; otherwise a reading that contains a backslash followed by the
// letter n would come back as an LF.
QByteArray escaped(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// On false, out may already hold the part decoded so far and must not be used.
bool unescaped(QByteArrayView text, QByteArray &out)
{
    out.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash at the very end has none, so
        // the text is refused.
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        default:
            return false;
        }
    }
    return true;
}

// A whole decimal number of at most `maxDigits` digits.
bool readNumber(QByteArrayView field, int maxDigits, int &value)
{
    // The digit limit also keeps value from overflowing: with the limits 4 and 1 used below, the
    // largest result is 9999.
    if (field.isEmpty() || field.size() > maxDigits)
        return false;
    value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Sets the entry's fields only after every check has passed, so a refused line leaves it
// untouched.
bool parseLine(QByteArrayView line, JournalEntry &entry)
{
    // A raw CR is never written inside a line; it marks a line that a crash tore.
    if (line.contains('\r'))
        return false;
    // Each search starts after the previous blank, so b and c are relative and are turned into
    // offsets in the line. For "010224 15 2 7,5": a = 6, b = 2, bAt = 9, c = 1, cAt = 11, and the
    // text starts at 12. Later blanks belong to the text.
    const qsizetype a = line.indexOf(' ');
    const qsizetype b = a < 0 ? -1 : line.sliced(a + 1).indexOf(' ');
    const qsizetype bAt = b < 0 ? -1 : a + 1 + b;
    const qsizetype c = bAt < 0 ? -1 : line.sliced(bAt + 1).indexOf(' ');
    if (a != 6 || bAt < 0 || c < 0)
        return false;
    const qsizetype cAt = bAt + 1 + c;
    const QDate date = QDate::fromString(QString::fromLatin1(line.first(6)), QStringLiteral("ddMMyy"));
    int row = 0;
    int column = 0;
    QByteArray text;
    if (!date.isValid() || !readNumber(line.sliced(a + 1, bAt - a - 1), 4, row) ||
        !readNumber(line.sliced(bAt + 1, cAt - bAt - 1), 1, column) || !unescaped(line.sliced(cAt + 1), text))
        return false;
    if (row < 1 || row >= kDayRows || column < 1 || column >= kDayColumns)
        return false;
    // Two-digit years are this century's, as the day file names are.
    entry.date = date.year() < 2000 ? date.addYears(100) : date;
    entry.row = row;
    entry.column = column;
    entry.text = fromCp1251(text);
    return true;
}

} // namespace

// Converts to Windows-1251 first and escapes the bytes after that; parseLine() undoes the two
// steps in reverse order.
QByteArray formatJournalLine(const JournalEntry &entry)
{
    return entry.date.toString(QStringLiteral("ddMMyy")).toLatin1() + ' ' + QByteArray::number(entry.row) +
           ' ' + QByteArray::number(entry.column) + ' ' + escaped(toCp1251(entry.text)) + "\r\n";
}

std::vector<JournalEntry> parseJournal(QByteArrayView bytes)
{
    std::vector<JournalEntry> entries;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype end = bytes.sliced(pos).indexOf("\r\n");
        if (end < 0)
            break; // nothing, or a torn last line
        JournalEntry entry;
        if (parseLine(bytes.sliced(pos, end), entry))
            entries.push_back(std::move(entry));
        // end is relative to pos, and 2 skips the CR LF. After the last line pos equals the size,
        // the view is empty and the search ends the loop.
        pos += end + 2;
    }
    return entries;
}

// Opens nothing: the file is opened, and created if need be, by the first append.
ReadingJournal::ReadingJournal(QString path)
    : m_path(std::move(path)), m_encodedPath(QFile::encodeName(m_path))
{
}

ReadingJournal::~ReadingJournal()
{
    closeFile();
}

bool ReadingJournal::openFile(QString *error)
{
    if (m_fd >= 0) {
        // Removed or renamed away behind our back: lines written there would be found by no one.
        struct stat info
        {
        };
        if (::fstat(m_fd, &info) == 0 && info.st_nlink > 0)
            return true;
        closeFile();
    }
    // O_RDWR because the check of the file's end reads through the same descriptor; O_APPEND puts
    // each write at the current end, whatever the file offset is.
    m_fd = ::open(m_encodedPath.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        if (error)
            *error = qt_error_string(errno);
        return false;
    }
    m_tailChecked = false;
    return true;
}

void ReadingJournal::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_unsynced = false;
}

bool ReadingJournal::append(const JournalEntry &entry, QString *error)
{
    QByteArray bytes = formatJournalLine(entry);
    if (!openFile(error))
        return false;
    if (!m_tailChecked) {
        // An empty file needs no repair. A file of one byte cannot hold a CR LF, so it counts as
        // torn without being read.
        const off_t size = ::lseek(m_fd, 0, SEEK_END);
        char tail[2] = {0, 0};
        if (size > 0 &&
            (size < 2 || ::pread(m_fd, tail, 2, size - 2) != 2 || tail[0] != '\r' || tail[1] != '\n'))
            bytes.prepend("\r\r\n"); // ends the torn line with a raw CR, so it never reads as a reading
    }
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    int failure = 0;
    // write() may take fewer bytes than asked, so the loop goes on with the rest, and a call
    // interrupted by a signal is repeated.
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A return of 0 sets no errno, so a full disk is reported in its place.
            failure = written < 0 ? errno : ENOSPC;
            break;
        }
        data += written;
        left -= written;
        // Marked inside the loop, so bytes written before a later failure still count as unsynced.
        m_unsynced = true;
    }
    if (failure != 0) {
        // A part that did reach the file is a torn line: the next append ends it first.
        m_tailChecked = false;
        if (error)
            *error = qt_error_string(failure);
        return false;
    }
    // The file now ends with this line's CR LF, so the next append can skip the check.
    m_tailChecked = true;
    return true;
}

bool ReadingJournal::sync(QString *error)
{
    if (m_fd < 0 || !m_unsynced)
        return true;
    if (::fdatasync(m_fd) != 0) {
        if (error)
            *error = qt_error_string(errno);
        return false;
    }
    // Reached only on success: after a failed sync the mark stays and the next call tries again.
    m_unsynced = false;
    return true;
}

int ReadingJournal::takeUnsynced()
{
    if (m_fd < 0 || !m_unsynced)
        return -1;
    // Cleared at the hand-over, so a later append sets the mark anew and its line is handed out
    // next time.
    m_unsynced = false;
    return m_fd;
}

std::vector<JournalEntry> ReadingJournal::read() const
{
    // Reads through a file object of its own, leaving the append descriptor alone. A journal that
    // cannot be opened gives the same empty list as one without entries.
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseJournal(file.readAll());
}

bool ReadingJournal::exists() const
{
    return QFileInfo::exists(m_path);
}

bool ReadingJournal::remove(QString *error)
{
    // Closed first, so the next append opens a new file instead of writing to the removed one. A
    // journal that is already gone counts as removed.
    closeFile();
    if (::unlink(m_encodedPath.constData()) == 0 || errno == ENOENT)
        return true;
    if (error)
        *error = qt_error_string(errno);
    return false;
}

} // namespace kestrel
