#include "power/KernelLog.h"

#include <QFile>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace kestrel::power {
namespace {

// The kernel takes a record of about 1 KB at most; a longer line goes as several.
constexpr qsizetype kMaxText = 900;

int openLog(const QByteArray &path)
{
    // Non-blocking: a FIFO without a reader fails at once instead of holding the power-down.
    return ::open(path.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

} // namespace

KernelLog::KernelLog(QString path) : m_path(QFile::encodeName(path)), m_reserved(openLog(m_path)) {}

KernelLog::~KernelLog()
{
    if (m_reserved >= 0)
        ::close(m_reserved);
}

QByteArray KernelLog::record(QByteArrayView text)
{
    return QByteArrayLiteral("<5>") + kPrefix + text.toByteArray() + '\n';
}

void KernelLog::write(const QString &line) const
{
    // The kernel limits each opener to ten records in five seconds (printk.devkmsg=ratelimit):
    // a descriptor of its own for every record keeps a long run's lines whole.
    const QByteArray utf8 = line.toUtf8();
    qsizetype at = 0;
    do {
        qsizetype end = std::min(utf8.size(), at + kMaxText);
        while (end < utf8.size() && end > at && (uchar(utf8.at(end)) & 0xC0) == 0x80)
            --end; // not inside a character
        const QByteArray rec = record(QByteArrayView(utf8).sliced(at, end - at));
        const int fd = openLog(m_path);
        if (fd < 0)
            return;
        [[maybe_unused]] const ssize_t n = ::write(fd, rec.constData(), rec.size());
        ::close(fd);
        at = end;
    } while (at < utf8.size());
}

} // namespace kestrel::power
