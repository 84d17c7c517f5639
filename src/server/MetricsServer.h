#pragma once

#include "server/ServerSettings.h"
#include "unit/UnitState.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace kestrel {

// The bounds every client is held to.
struct MetricsLimits
{
    qsizetype requestBytes = 8 * 1024;         // the request head, blank line included
    int connections = 16;                      // open at once; more get 503 and are closed
    std::chrono::milliseconds timeout{10'000}; // from accept to the last byte of the answer
};

// The Prometheus endpoint: GET /metrics renders the unit's latest snapshot. It runs on its own
// thread with non-blocking sockets, so no client (slow, silent or malformed) can delay polling
// or the window, and it never touches widgets. Every response closes its connection.
class MetricsServer
{
public:
    using Limits = MetricsLimits;

    // `message` gets one line when the server starts or cannot; it is called on the thread that
    // calls start(). `version` is the kestrel_build_info label.
    MetricsServer(UnitState &unit, ListenAddress where, std::function<void(const QString &)> message,
                  Limits limits = {}, QString version = QString());
    ~MetricsServer(); // stops the thread and closes every connection

    MetricsServer(const MetricsServer &) = delete;
    MetricsServer &operator=(const MetricsServer &) = delete;

    // Before start(): the clock the unit model's times come from. With it, a reading or a flag
    // older than 15 s is left out and the link is up only while the unit answered within 15 s;
    // without it (tests of a model put together by hand) no age is judged. Called on the
    // server's thread.
    void setClock(std::function<QDateTime()> now);

    // Listens (port 0 takes any free port); false, with one message, when it cannot. Only the
    // first call tries; later ones return its result.
    bool start();
    // The port listened on, 0 before start() or after a failed start.
    quint16 port() const;

private:
    class Thread;
    std::unique_ptr<Thread> m_thread;
    std::function<void(const QString &)> m_message;
    ListenAddress m_where;
    quint16 m_port = 0;
    bool m_tried = false;
};

} // namespace kestrel
