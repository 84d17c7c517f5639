#include "records/DayFile.h"

#include "common/Cp1251.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kestrel {
namespace {

// Reads a whole number after optional blanks and line ends, Pascal style, and moves pos to
// the start of the next line. Anything but a sign and digits up to a blank or the line end
// makes it not a number.
enum class Number { Ok, Bad, Huge };

Number readCount(const QByteArray &bytes, qsizetype &pos, qint64 &value)
{
    const qsizetype n = bytes.size();
    auto isBlank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    while (pos < n && isBlank(bytes[pos]))
        ++pos;
    if (pos < n && bytes[pos] == '+')
        ++pos;
    value = 0;
    int digits = 0;
    bool huge = false;
    while (pos < n && bytes[pos] >= '0' && bytes[pos] <= '9') {
        if (value > kMaxLoadCells)
            huge = true;
        else
            value = value * 10 + (bytes[pos] - '0');
        ++digits;
        ++pos;
    }
    if (digits == 0 || (pos < n && !isBlank(bytes[pos])))
        return Number::Bad;
    const qsizetype lineEnd = bytes.indexOf('\n', pos);
    pos = lineEnd < 0 ? n : lineEnd + 1;
    if (value == 0)
        return Number::Bad;
    return huge ? Number::Huge : Number::Ok;
}

bool isAscii(const char *data, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(data[i]) >= 0x80)
            return false;
    }
    return true;
}

QString decodeLine(const char *data, qsizetype size)
{
    if (size == 0)
        return QString();
    // Numbers and time labels are plain ASCII; Latin-1 decoding of those is the fast path.
    if (isAscii(data, size))
        return QString::fromLatin1(data, size);
    return fromCp1251(QByteArrayView(data, size));
}

} // namespace

QByteArray formatDay(const DayGrid &grid)
{
    QByteArray out;
    // Labels and readings are short; this covers a day without a reallocation.
    out.reserve(16 + qsizetype(grid.columnCount()) * grid.rowCount() * 10);
    out.append(QByteArray::number(grid.columnCount())).append("\r\n");
    out.append(QByteArray::number(grid.rowCount())).append("\r\n");
    for (int c = 0; c < grid.columnCount(); ++c) {
        for (int r = 0; r < grid.rowCount(); ++r)
            out.append(toCp1251(grid.cell(c, r))).append("\r\n");
    }
    return out;
}

bool SaveDay(const QString &fileName, const DayGrid &grid, QString *error)
{
    QSaveFile file(fileName);
    const QByteArray bytes = formatDay(grid);
    // Unbuffered: a full disk that takes only part of the bytes shows in write()'s count. A
    // buffered write hides it, and commit() then puts the cut-off file in place of the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

LoadStatus LoadDay(const QString &fileName, DayGrid &grid)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        return LoadStatus::Missing;
    if (info.size() > kMaxDayFileBytes)
        return LoadStatus::TooLarge;
    QFile file(fileName);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return LoadStatus::Unreadable;
    // One more byte than the size shows a file that grew after the size check. Asking for the
    // size, not the limit: QIODevice::read reserves what it is asked for (64 MB per load).
    const QByteArray bytes = file.read(qMin(info.size(), kMaxDayFileBytes) + 1);
    if (file.error() != QFileDevice::NoError)
        return LoadStatus::Unreadable;
    if (bytes.size() > kMaxDayFileBytes)
        return LoadStatus::TooLarge;

    qsizetype pos = 0;
    qint64 columns = 0;
    qint64 rows = 0;
    const Number c = readCount(bytes, pos, columns);
    if (c == Number::Bad)
        return LoadStatus::BadHeader;
    const Number r = readCount(bytes, pos, rows);
    if (r == Number::Bad)
        return LoadStatus::BadHeader;
    if (c == Number::Huge || r == Number::Huge || columns > kMaxLoadColumns || rows > kMaxLoadRows ||
        columns * rows > kMaxLoadCells)
        return LoadStatus::TooLarge;

    DayGrid loaded(static_cast<int>(columns), static_cast<int>(rows));
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    bool complete = true;
    for (int col = 0; col < columns && complete; ++col) {
        for (int row = 0; row < rows; ++row) {
            if (pos >= size) {
                complete = false;
                break;
            }
            const qsizetype newline = bytes.indexOf('\n', pos);
            const qsizetype end = newline < 0 ? size : newline;
            qsizetype textEnd = end;
            if (textEnd > pos && data[textEnd - 1] == '\r')
                --textEnd;
            loaded.setCell(col, row, decodeLine(data + pos, textEnd - pos));
            pos = end + 1;
        }
    }
    grid = std::move(loaded);
    return complete ? LoadStatus::Ok : LoadStatus::Truncated;
}

bool isDamaged(LoadStatus status)
{
    return status != LoadStatus::Ok && status != LoadStatus::Missing;
}

} // namespace kestrel
