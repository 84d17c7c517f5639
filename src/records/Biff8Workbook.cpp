#include "records/Biff8Workbook.h"

#include <QHash>
#include <QtEndian>
#include <algorithm>

namespace kestrel {
namespace {

// Record types.
enum : quint16 {
    kBof = 0x0809,
    kEof = 0x000A,
    kCodepage = 0x0042,
    kWindow1 = 0x003D,
    kDateMode = 0x0022,
    kFont = 0x0031,
    kXf = 0x00E0,
    kStyle = 0x0293,
    kBoundSheet = 0x0085,
    kSst = 0x00FC,
    kContinue = 0x003C,
    kExtSst = 0x00FF,
    kColInfo = 0x007D,
    kDimensions = 0x0200,
    kLabelSst = 0x00FD,
    kWindow2 = 0x023E,
};

constexpr int kMaxRecordData = 8224;
constexpr quint16 kCellXf = 15; // the first cell format after the 15 style formats

class Stream
{
public:
    QByteArray bytes;

    void u8(quint8 v) { bytes.append(char(v)); }
    void u16(quint16 v)
    {
        char b[2];
        qToLittleEndian(v, b);
        bytes.append(b, 2);
    }
    void u32(quint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        bytes.append(b, 4);
    }
    void patch32(qsizetype at, quint32 v) { qToLittleEndian(v, bytes.data() + at); }

    // A record is opened, filled, and closed, which writes its length.
    void open(quint16 type)
    {
        m_start = bytes.size();
        u16(type);
        u16(0);
    }
    void close() { qToLittleEndian(quint16(bytes.size() - m_start - 4), bytes.data() + m_start + 2); }
    qsizetype recordStart() const { return m_start; }
    int room() const { return kMaxRecordData - int(bytes.size() - m_start - 4); }

    void record(quint16 type, std::initializer_list<quint16> words)
    {
        open(type);
        for (quint16 w : words)
            u16(w);
        close();
    }

private:
    qsizetype m_start = 0;
};

bool needsHighBytes(const QString &s)
{
    return std::any_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() > 0xFF; });
}

void putChars(Stream &out, QStringView s, bool high)
{
    for (QChar c : s) {
        if (high)
            out.u16(c.unicode());
        else
            out.u8(quint8(c.unicode()));
    }
}

// Short text with a one-byte length (font and sheet names).
void putShortString(Stream &out, const QString &s)
{
    const bool high = needsHighBytes(s);
    out.u8(quint8(s.size()));
    out.u8(high ? 1 : 0);
    putChars(out, s, high);
}

void writeFonts(Stream &out)
{
    // Index 4 does not exist in this format, so five records give the indices 0-3 and 5.
    for (int i = 0; i < 5; ++i) {
        out.open(kFont);
        out.u16(200);    // 10 points, in twentieths
        out.u16(0);      // no attributes
        out.u16(0x7FFF); // automatic colour
        out.u16(400);    // normal weight
        out.u16(0);      // no super/subscript
        out.u8(0);       // no underline
        out.u8(0);       // family
        out.u8(0);       // character set
        out.u8(0);
        putShortString(out, QStringLiteral("Arial"));
        out.close();
    }
}

void writeXf(Stream &out, bool style)
{
    out.open(kXf);
    out.u16(0);                       // font
    out.u16(0);                       // number format "General"
    out.u16(style ? 0xFFF5 : 0x0001); // style: locked, parent none; cell: locked, parent style 0
    out.u8(0x20);                     // bottom-aligned
    out.u8(0);                        // no rotation
    out.u8(0);                        // no indent
    out.u8(0);                        // attribute groups
    out.u32(0);                       // no borders
    out.u32(0);
    out.u16(0x20C0); // pattern colours: system foreground and background
    out.close();
}

struct SharedStrings
{
    QHash<QString, quint32> index;
    std::vector<QString> texts;
    quint32 references = 0;

    quint32 add(const QString &text)
    {
        ++references;
        auto it = index.constFind(text);
        if (it != index.cend())
            return it.value();
        const quint32 i = quint32(texts.size());
        index.insert(text, i);
        texts.push_back(text);
        return i;
    }
};

// The shared string table, split into continuation records where it outgrows one record,
// and its index (EXTSST) of every dsst-th string.
void writeSharedStrings(Stream &out, const SharedStrings &sst)
{
    const quint32 unique = quint32(sst.texts.size());
    const quint16 perBucket = quint16(std::max<quint32>(8, unique / 128 + 1));
    struct Bucket
    {
        quint32 streamPos;
        quint16 recordOffset;
    };
    std::vector<Bucket> buckets;

    out.open(kSst);
    out.u32(sst.references);
    out.u32(unique);
    for (quint32 i = 0; i < unique; ++i) {
        const QString &s = sst.texts[i];
        const bool high = needsHighBytes(s);
        const int charSize = high ? 2 : 1;
        // The length and flags never part from the first character.
        if (out.room() < 3 + charSize) {
            out.close();
            out.open(kContinue);
        }
        if (i % perBucket == 0)
            buckets.push_back({quint32(out.bytes.size()), quint16(out.bytes.size() - out.recordStart())});
        out.u16(quint16(s.size()));
        out.u8(high ? 1 : 0);
        QStringView rest(s);
        while (!rest.isEmpty()) {
            const qsizetype n = std::min<qsizetype>(rest.size(), out.room() / charSize);
            if (n == 0) {
                // The text goes on in a continuation record that repeats its width flag.
                out.close();
                out.open(kContinue);
                out.u8(high ? 1 : 0);
                continue;
            }
            putChars(out, rest.left(n), high);
            rest = rest.mid(n);
        }
    }
    out.close();

    out.open(kExtSst);
    out.u16(perBucket);
    for (const Bucket &b : buckets) {
        out.u32(b.streamPos);
        out.u16(b.recordOffset);
        out.u16(0);
    }
    out.close();
}

} // namespace

QByteArray buildBiff8Workbook(const QString &sheetName, const std::vector<QStringList> &rows, QString *error)
{
    qsizetype columns = 0;
    for (const QStringList &row : rows)
        columns = std::max(columns, row.size());
    if (rows.size() > std::size_t(kBiff8MaxRows) || columns > kBiff8MaxColumns) {
        if (error) {
            *error = QStringLiteral("Таблица больше листа Excel: %1 строк и %2 столбцов при пределе %3 и %4")
                         .arg(rows.size())
                         .arg(columns)
                         .arg(kBiff8MaxRows)
                         .arg(kBiff8MaxColumns);
        }
        return {};
    }

    // Cells first: the string table in the globals needs every text.
    SharedStrings sst;
    struct Cell
    {
        quint16 row, column;
        quint32 text;
    };
    std::vector<Cell> cells;
    cells.reserve(rows.size() * std::size_t(std::max<qsizetype>(columns, 1)));
    int lastRow = -1, lastColumn = -1, firstRow = -1, firstColumn = kBiff8MaxColumns;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const QStringList &row = rows[r];
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (row[c].isEmpty())
                continue;
            const QString &text =
                row[c].size() > kBiff8MaxCellChars ? row[c].left(kBiff8MaxCellChars) : row[c];
            cells.push_back({quint16(r), quint16(c), sst.add(text)});
            if (firstRow < 0)
                firstRow = int(r);
            lastRow = int(r);
            firstColumn = std::min(firstColumn, int(c));
            lastColumn = std::max(lastColumn, int(c));
        }
    }

    Stream out;
    out.bytes.reserve(qsizetype(cells.size()) * 14 + qsizetype(sst.texts.size()) * 16 + 4096);

    // Workbook globals.
    out.record(kBof, {0x0600, 0x0005, 0x0DBB, 0x07CC, 0, 0, 0x0006, 0});
    out.record(kCodepage, {1200}); // texts are UTF-16
    out.record(kWindow1, {0, 0, 0x4000, 0x2000, 0x0038, 0, 0, 1, 600});
    out.record(kDateMode, {0});
    writeFonts(out);
    for (int i = 0; i < 15; ++i)
        writeXf(out, true);
    writeXf(out, false);
    out.record(kStyle, {0x8000, 0xFF00}); // the built-in style "Normal" on format 0
    out.open(kBoundSheet);
    const qsizetype sheetPosAt = out.bytes.size();
    out.u32(0); // where the sheet begins, filled in below
    out.u8(0);  // visible
    out.u8(0);  // worksheet
    putShortString(out, sheetName.left(31));
    out.close();
    writeSharedStrings(out, sst);
    out.record(kEof, {});

    // The worksheet.
    out.patch32(sheetPosAt, quint32(out.bytes.size()));
    out.record(kBof, {0x0600, 0x0010, 0x0DBB, 0x07CC, 0, 0, 0x0006, 0});
    // Column widths in 1/256 of a character, wide enough for the day table's headers.
    static const quint16 kWidths[] = {12 * 256, 17 * 256, 13 * 256, 20 * 256};
    for (quint16 c = 0; c < 4; ++c)
        out.record(kColInfo, {c, c, kWidths[c], kCellXf, 0, 0});
    out.open(kDimensions);
    out.u32(firstRow < 0 ? 0 : quint32(firstRow));
    out.u32(quint32(lastRow + 1));
    out.u16(firstRow < 0 ? 0 : quint16(firstColumn));
    out.u16(quint16(lastColumn + 1));
    out.u16(0);
    out.close();
    for (const Cell &cell : cells) {
        out.open(kLabelSst);
        out.u16(cell.row);
        out.u16(cell.column);
        out.u16(kCellXf);
        out.u32(cell.text);
        out.close();
    }
    // Grid lines, headings, zeros shown; the sheet selected and active.
    out.record(kWindow2, {0x06B6, 0, 0, 0x0040, 0, 0, 0, 0, 0});
    out.record(kEof, {});
    return out.bytes;
}

} // namespace kestrel
