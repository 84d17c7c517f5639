#pragma once

#include <QByteArray>
#include <QString>

namespace kestrel {

// A compound document (the OLE2 structured storage of office files, version 3 with 512-byte
// sectors) that holds one stream under the root entry, e.g. the "Workbook" stream of an
// .xls file. Streams shorter than 4096 bytes are padded with zero bytes to that length, so
// everything lives in regular sectors and no mini stream is needed; readers of a workbook
// stop at its end-of-file record and never look at the padding. Large streams get the
// extra allocation-table index sectors they need.
QByteArray compoundFileWithStream(const QString &streamName, QByteArray stream);

} // namespace kestrel
