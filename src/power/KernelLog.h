#pragma once

#include <QByteArray>
#include <QString>

namespace kestrel::power {

// The kernel's log as a place for a shutdown hook's lines: systemd runs the hooks with standard
// output and error on /dev/null, while the kernel log shows on the console and survives in the
// journal (`journalctl -k -b -1` after the next boot). Each line is one record at the notice
// level, "kestrel-kill-power: " first. A log that cannot be opened or written (no /dev/kmsg, a
// test's FIFO without a reader) is no error: the line is simply not there.
class KernelLog
{
public:
    static constexpr const char *kDefaultPath = "/dev/kmsg";
    static constexpr const char *kPrefix = "kestrel-kill-power: ";

    // `path`: /dev/kmsg, or a file or FIFO a test reads.
    explicit KernelLog(QString path = QString::fromLatin1(kDefaultPath));
    ~KernelLog();
    KernelLog(const KernelLog &) = delete;
    KernelLog &operator=(const KernelLog &) = delete;

    void write(const QString &line) const;

    // A descriptor opened in advance, for the one line a signal handler may still have to write
    // (write(2) is all it may call); -1 when the log could not be opened.
    int reservedFd() const { return m_reserved; }
    // The record for `text` as written: level, prefix, the text, a line end.
    static QByteArray record(QByteArrayView text);

private:
    QByteArray m_path;
    int m_reserved = -1;
};

} // namespace kestrel::power
