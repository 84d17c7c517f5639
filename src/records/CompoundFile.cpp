/*
 * Builds a complete compound file (OLE2 container) in memory around one stream.
 * compoundFileWithStream first settles how many sectors each part needs, then allocates the
 * zero-filled output at its final size and writes header, index sectors, allocation table,
 * directory and stream at computed offsets. The helpers write in place and do not grow the buffer,
 * so the sector counts must be final before the first write.
 */
#include "records/CompoundFile.h"

#include <QtEndian>
#include <vector>

namespace kestrel {
namespace {

constexpr int kSectorSize = 512;
constexpr int kEntriesPerFatSector = kSectorSize / 4;               // 128
constexpr int kFatNumbersPerDifatSector = kEntriesPerFatSector - 1; // the last one links on
constexpr int kHeaderDifatEntries = 109;
constexpr int kMiniStreamCutoff = 4096;
constexpr int kDirEntrySize = 128;

constexpr quint32 kFreeSect = 0xFFFFFFFF;
constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kFatSect = 0xFFFFFFFD;
constexpr quint32 kDifSect = 0xFFFFFFFC;
constexpr quint32 kNoStream = 0xFFFFFFFF;

void put16(QByteArray &b, qsizetype at, quint16 v)
{
    qToLittleEndian(v, b.data() + at);
}
void put32(QByteArray &b, qsizetype at, quint32 v)
{
    qToLittleEndian(v, b.data() + at);
}

// The header fills the first 512 bytes and has no sector number, so sector 0 begins at byte 512
// and sector 2 at 1536.
qsizetype sectorOffset(quint32 sector)
{
    return kSectorSize + qsizetype(sector) * kSectorSize;
}

int ceilDiv(qsizetype a, qsizetype b)
{
    return static_cast<int>((a + b - 1) / b);
}

// One 128-byte directory entry; a free entry when type is 0.
void writeDirEntry(QByteArray &out, qsizetype at, const QString &name, quint8 type, quint32 child,
                   quint32 start, quint32 size)
{
    // The links are set even for a free entry, since a 0 left there would name entry 0, the root,
    // instead of no entry.
    put32(out, at + 0x44, kNoStream); // left sibling
    put32(out, at + 0x48, kNoStream); // right sibling
    put32(out, at + 0x4C, kNoStream); // child
    if (type == 0)
        return;
    // The name field is 64 bytes, or 32 UTF-16 units, so 31 characters leave room for the
    // terminating zero.
    const QString n = name.left(31);
    for (qsizetype i = 0; i < n.size(); ++i)
        put16(out, at + 2 * i, n[i].unicode());
    put16(out, at + 0x40, static_cast<quint16>((n.size() + 1) * 2)); // with the terminating zero
    out[at + 0x42] = static_cast<char>(type);
    out[at + 0x43] = 1; // black: a tree of one node per level is a valid red-black tree
    put32(out, at + 0x4C, child);
    put32(out, at + 0x74, start);
    put32(out, at + 0x78, size); // the upper half stays 0 in version 3
}

} // namespace

QByteArray compoundFileWithStream(const QString &streamName, QByteArray stream)
{
    // A stream below 4096 bytes would belong in the mini stream, which this file does not have.
    // Zeros bring it up to the cutoff, and the directory then records the padded size: 100 bytes
    // become 4096.
    if (stream.size() < kMiniStreamCutoff)
        stream.append(QByteArray(kMiniStreamCutoff - stream.size(), '\0'));
    const int streamSectors = ceilDiv(stream.size(), kSectorSize);
    const int dirSectors = 1;

    // The allocation table covers its own sectors and the index sectors too.
    int fatSectors = 0, difatSectors = 0;
    // The table also describes its own sectors, so its size is worked out again until nothing
    // changes. With 127 stream sectors and the directory, 128 entries ask for one table sector;
    // that makes 129, which needs two; 130 still needs two, and the loop ends.
    for (;;) {
        const int total = streamSectors + dirSectors + fatSectors + difatSectors;
        const int fat = ceilDiv(total, kEntriesPerFatSector);
        const int difat =
            fat > kHeaderDifatEntries ? ceilDiv(fat - kHeaderDifatEntries, kFatNumbersPerDifatSector) : 0;
        if (fat == fatSectors && difat == difatSectors)
            break;
        fatSectors = fat;
        difatSectors = difat;
    }
    // Sector order: allocation table, its index, directory, stream.
    const quint32 firstDifat = quint32(fatSectors);
    const quint32 dirSector = firstDifat + quint32(difatSectors);
    const quint32 firstStream = dirSector + dirSectors;
    const quint32 totalSectors = firstStream + quint32(streamSectors);

    QByteArray out(sectorOffset(totalSectors), '\0');

    // Header.
    static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(std::begin(kSignature), std::end(kSignature), out.data());
    put16(out, 0x18, 0x003E); // minor version
    put16(out, 0x1A, 0x0003); // major version 3
    put16(out, 0x1C, 0xFFFE); // little-endian
    put16(out, 0x1E, 9);      // 2^9 = 512-byte sectors
    put16(out, 0x20, 6);      // 2^6 = 64-byte mini sectors
    put32(out, 0x2C, quint32(fatSectors));
    put32(out, 0x30, dirSector);
    put32(out, 0x38, kMiniStreamCutoff);
    put32(out, 0x3C, kEndOfChain); // no mini allocation table
    put32(out, 0x40, 0);
    put32(out, 0x44, difatSectors ? firstDifat : kEndOfChain);
    put32(out, 0x48, quint32(difatSectors));
    for (int i = 0; i < kHeaderDifatEntries; ++i)
        put32(out, 0x4C + 4 * i, i < fatSectors ? quint32(i) : kFreeSect);

    // Index sectors for the allocation-table sectors beyond the header's 109.
    for (int d = 0; d < difatSectors; ++d) {
        const qsizetype at = sectorOffset(firstDifat + d);
        for (int i = 0; i < kFatNumbersPerDifatSector; ++i) {
            // The header lists table sectors 0 to 108, so the first index sector starts at 109 and
            // the second at 236.
            const int fat = kHeaderDifatEntries + d * kFatNumbersPerDifatSector + i;
            put32(out, at + 4 * i, fat < fatSectors ? quint32(fat) : kFreeSect);
        }
        put32(out, at + 4 * kFatNumbersPerDifatSector,
              d + 1 < difatSectors ? firstDifat + d + 1 : kEndOfChain);
    }

    // Allocation table.
    std::vector<quint32> fat(std::size_t(fatSectors) * kEntriesPerFatSector, kFreeSect);
    for (int i = 0; i < fatSectors; ++i)
        fat[i] = kFatSect;
    for (int i = 0; i < difatSectors; ++i)
        fat[firstDifat + i] = kDifSect;
    fat[dirSector] = kEndOfChain;
    for (quint32 s = firstStream; s < totalSectors; ++s)
        fat[s] = s + 1 < totalSectors ? s + 1 : kEndOfChain;
    // The table's sectors are the first in the file and adjoin, so the whole table goes out as one
    // run from sector 0.
    for (std::size_t i = 0; i < fat.size(); ++i)
        put32(out, sectorOffset(0) + qsizetype(i) * 4, fat[i]);

    // Directory: the root, the stream, two free entries.
    const qsizetype dir = sectorOffset(dirSector);
    // The child number 1 is the slot of the stream's entry, so that entry must stay second in the
    // directory.
    writeDirEntry(out, dir, QStringLiteral("Root Entry"), 5, 1, kEndOfChain, 0);
    writeDirEntry(out, dir + kDirEntrySize, streamName, 2, kNoStream, firstStream, quint32(stream.size()));
    writeDirEntry(out, dir + 2 * kDirEntrySize, {}, 0, kNoStream, 0, 0);
    writeDirEntry(out, dir + 3 * kDirEntrySize, {}, 0, kNoStream, 0, 0);

    std::copy(stream.cbegin(), stream.cend(), out.begin() + sectorOffset(firstStream));
    return out;
}

} // namespace kestrel
