#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kestrel {

class LinkThread;
class TComportDriverThread;
class TSThread;

// Thrown inside an edit job when it must stop where it is: the user cancelled it or the
// program is closing.
struct EditStopped : std::runtime_error
{
    EditStopped() : std::runtime_error("edit stopped") {}
};

// The link-thread side of one edit job: the exchanges and waits it makes, each of which
// stops the job (EditStopped) once it is cancelled or the program closes. Lives only while
// its job runs, on the link thread.
class EditLink
{
public:
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    EditLink(LinkThread &link, TSThread &poller, TComportDriverThread *port, CancelFlag cancel);

    // The job stops here when it was cancelled or the program is closing.
    void checkpoint() const;
    bool cancelled() const;

    // A fixed wait of the procedure; never shorter, cut short by cancel or closing.
    void wait(std::chrono::milliseconds duration);
    // One command and its reply line ("отсутствует" when none came), undecoded.
    QByteArray exchange(const QByteArray &command);
    // The same, finished even when the job was cancelled meanwhile (a step under way is
    // completed with its read-back); only closing stops it.
    QByteArray exchangeToTheEnd(const QByteArray &command);
    // Writes without waiting for a reply; throws the port's error (101, 102).
    void sendText(const QByteArray &text);
    QByteArray readPending();

    void pausePolling();
    void resumePolling();

private:
    void assertLinkThread() const;

    LinkThread &m_link;
    TSThread &m_poller;
    TComportDriverThread *m_port;
    CancelFlag m_cancel;
};

} // namespace kestrel
