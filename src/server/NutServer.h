#pragma once

#include "server/ServerSettings.h"
#include "unit/UnitState.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <functional>
#include <future>
#include <memory>

namespace kestrel {

class RemoteService;

// Kestrel's unit published on the NUT network protocol (upsc, upsmon and the tools built on
// them), for the address in server.ini's [nut] listen; off while that key is absent.
//
// The sockets live on a thread of their own with its own event loop: a slow or hostile client
// can never hold up polling or the window. Each request reads the unit model's latest snapshot.
// Nothing a client sends changes the unit; FSD only raises the flag that upsmon acts on.
//
// Both callbacks are called on the server's thread; the owner hands them on to its own thread
// (the unit model has one writer). `message` gets texts for the user (never a password);
// `forcedShutdown` is called once, when a primary user first sends FSD.
class NutServer
{
public:
    // Bounds on what clients may take. The defaults are the server's; tests shorten the times.
    struct Limits
    {
        int maxClients = 0;        // 0: server.ini's max_clients
        int idleMs = 60'000;       // a client that gave a name and a password (right or not) or logged in,
                                   // without a whole line this long, is dropped
        int lineMs = 10'000;       // the same for any other client
        int deniedDelayMs = 1'000; // a refused password is answered this much later
        qint64 maxPendingOutput = 64 * 1024; // a client that reads nothing is dropped past this
        qint64 maxPendingInput = 2 * 1024;   // what is held of a client's unread input
        int retryListenMs = 5'000;           // a listen address that cannot be taken is tried again
    };

    NutServer(UnitState &unit, ServerSettings settings, std::function<void(const QString &)> message,
              std::function<void()> forcedShutdown);
    NutServer(UnitState &unit, ServerSettings settings, std::function<void(const QString &)> message,
              std::function<void()> forcedShutdown, Limits limits);
    ~NutServer();

    NutServer(const NutServer &) = delete;
    NutServer &operator=(const NutServer &) = delete;

    // Before start(): the clock the unit model's times come from. With it, the unit's values
    // age as upsd's do (ERR DATA-STALE once the status is older than 15 s); without it (tests of
    // a model put together by hand) no age is judged. Called on the server's thread.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    // Before start(): where the unit's commands go (INSTCMD); without it every one is refused.
    // It must outlive the server.
    void setRemote(RemoteService *remote) { m_remote = remote; }

    // Starts serving; false when the server is off (no [nut] listen) or the address is none (a
    // message says why). An address that cannot be taken now (not there yet, a port in use) is
    // said once and tried again every few seconds; success is said too. Port 0 in the settings
    // takes any free port (tests).
    bool start();
    // server.ini read again (SIGHUP): users, the UPS name, max_clients and the listen address
    // apply from now on; the clients here, logged in or not, stay. Returns at once (the caller
    // may be the window's thread); the server's thread applies it next.
    void reload(ServerSettings settings);
    // The port listened on; 0 while nothing is listened on.
    quint16 port() const { return m_port.load(); }
    // FSD was set by a client since the program started.
    bool forcedShutdown() const { return m_forcedShutdown.load(); }
    // Clients connected now.
    int clientCount() const { return m_clients.load(); }

    // Tests: moves the server's own clock on by `ms` and then looks at every client's idle time
    // at once, so the idle limits can be seen without waiting for them. Blocks until done.
    void advanceClock(qint64 ms);

    class Worker; // the sockets, on the server's thread
    class Thread; // runs the worker and its event loop

private:
    friend class Worker;
    friend class Thread;

    UnitState &m_unit;
    ServerSettings m_settings; // the server's thread's own once it runs
    const Limits m_limits;
    std::function<void(const QString &)> m_message;
    std::function<void()> m_forcedShutdownCallback;
    std::function<QDateTime()> m_now;  // set before the thread starts, read only afterwards
    RemoteService *m_remote = nullptr; // the same
    std::unique_ptr<Thread> m_thread;  // made, listening and ended by start() and the destructor
    std::future<void> m_ended;         // ready once the thread has left everything it touches
    std::atomic<quint16> m_port{0};
    std::atomic<bool> m_forcedShutdown{false};
    std::atomic<int> m_clients{0};
    std::atomic<Worker *> m_worker{nullptr}; // while the thread serves
};

} // namespace kestrel
