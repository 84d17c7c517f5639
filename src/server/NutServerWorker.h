#pragma once

// The NUT server's sockets, on the server's own thread: accepting and its limits
// (NutServerListen.cpp), reading and answering (NutServerAnswer.cpp), and the pace of password
// checks (NutServerPacing.cpp). Only those files and NutServer.cpp include this.

#include "commands/RemoteService.h"
#include "common/ThreadHandOver.h"
#include "server/NutClientState.h"
#include "server/NutLoginGuard.h"
#include "server/NutServer.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace kestrel {

class NutServer::Worker : public QObject
{
public:
    explicit Worker(NutServer &owner) : m_owner(owner) {}

    // False when the address can never be listened on (no address at all); an address that
    // cannot be taken now is tried again every few seconds.
    bool listen();
    // server.ini read again: users, the UPS name and the limits apply to the next request and
    // the next newcomer; a new listen address is taken while the clients already here stay.
    void reload(const ServerSettings &settings);
    // On the server's thread, before it ends: every socket closed at once.
    void shutdown();
    void advanceClock(qint64 ms);
    // Any thread: runs `call` on the server's thread, in the order posted.
    void post(std::function<void()> call) { m_inbox.post(std::move(call)); }

private:
    using Client = NutClient;

    // How an answer from another thread finds this worker while it lives.
    struct RemoteAnswer
    {
        quint64 client = 0;
        QByteArray text;                // the reply, accepted or refused
        std::optional<QString> logLine; // a refusal, for the messages
    };
    static constexpr QEvent::Type kRemoteAnswered = QEvent::Type(QEvent::User + 1);
    struct Gate
    {
        std::mutex mutex;
        Worker *worker = nullptr;
        std::deque<RemoteAnswer> answers; // guarded by mutex
    };

    qint64 now() const { return m_clock.elapsed() + m_shift; }

    // Accepting and limits.
    int maxClients() const;
    QHostAddress listenAddress() const;
    void bind();
    void accept(int fd);
    bool makeRoom();
    Client *find(quint64 id);
    void closeNow(Client &c);
    void sweep();
    qint64 idleLimit(const Client &c) const;
    void clientsChanged();

    // Reading and answering.
    void closeAfterReply(Client &c);
    void queue(Client &c, const QByteArray &text);
    void flush(Client &c);
    void resume(Client &c);
    void serve(Client &c);
    bool readSome(Client &c);
    bool answer(Client &c, const QByteArray &line);
    void askRemote(Client &c, RemoteRequest request, const QByteArray &accepted);
    bool event(QEvent *e) override;
    void takeRemoteAnswers();
    // A waiting client's answer went out (or it needs none): its lines are read again.
    void waitOver(Client &c, const QByteArray &text);

    // Pacing.
    bool waitForTurn(Client &c, const QByteArray &line);
    void holdRefusal(Client &c, const QByteArray &text);
    void countFailure(Client &c, const NutReply &reply);
    void nextTurns();
    void scheduleTurns();
    void scheduleFailureCounts();

    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    NutServer &m_owner;
    QTcpServer *m_server = nullptr;
    QTimer *m_sweep = nullptr;
    QTimer *m_turn = nullptr;         // the next waiting password check's turn
    QTimer *m_retry = nullptr;        // takes the listen address again after a failure
    bool m_failedBind = false;        // the failure has been said
    QTimer *m_failureTimer = nullptr; // tells the failures counted in a quiet minute
    QElapsedTimer m_clock;
    qint64 m_shift = 0; // tests move the clock on
    quint64 m_lastId = 0;
    int m_live = 0;
    bool m_cleanupPosted = false;
    QList<QByteArray> m_logins; // the addresses of the clients logged in
    bool m_loginsChanged = false;
    std::unordered_map<quint64, std::unique_ptr<Client>> m_clients;
    std::deque<quint64> m_waiting; // clients whose password check waits its turn, first first
    LoginThrottle m_throttle;
    FailedLoginLog m_failures;
    ThreadHandOver m_inbox; // calls from the owner's thread (a reload, the tests' clock)
};

} // namespace kestrel
