#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kestrel::sim::test {

// The host's end of the line, in plain POSIX calls: the slave device opened like a
// serial port in raw mode.
class PtyClient
{
public:
    explicit PtyClient(const QString &devicePath);
    ~PtyClient();
    PtyClient(const PtyClient &) = delete;
    PtyClient &operator=(const PtyClient &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    void send(QByteArrayView bytes);

    // Bytes up to and including the first CR LF; what had arrived when the time ran out otherwise.
    QByteArray readLine(int timeoutMs = 2000);
    // The next `count` bytes, or fewer when the time runs out.
    QByteArray readCount(qsizetype count, int timeoutMs = 2000);
    // Everything that arrives within `ms`.
    QByteArray readFor(int ms);
    // Sends one command and returns its reply without CR LF; "<no line>" plus what
    // arrived when no CR LF came.
    QByteArray ask(QByteArrayView command);

    // poll() events seen on the line within the time, 0 when none.
    short waitForEvents(int timeoutMs);
    // The result of one read() once the line reports something: bytes read, 0 or -1.
    ssize_t readOnce();

private:
    bool fill(int timeoutMs);

    int m_fd = -1;
    QByteArray m_pending; // read from the line but not yet handed out
};

} // namespace kestrel::sim::test
