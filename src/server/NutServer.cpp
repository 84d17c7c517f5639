#include "server/NutServer.h"

#include "monitor/RemoteService.h"
#include "server/NutCommands.h"
#include "server/NutLoginGuard.h"
#include "server/NutProtocol.h"
#include "server/NutWritable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace kestrel {

namespace {

// Hands each accepted connection's descriptor over as it is: the worker reads and writes it
// itself, so a client that shuts its sending side still gets its answers (a QTcpSocket takes
// the end of input for the end of the connection and drops what is queued).
class Listener : public QTcpServer
{
public:
    Listener(QObject *parent, std::function<void(int)> accepted)
        : QTcpServer(parent), m_accepted(std::move(accepted))
    {
    }

protected:
    void incomingConnection(qintptr fd) override { m_accepted(static_cast<int>(fd)); }

private:
    std::function<void(int)> m_accepted;
};

QByteArray peerAddress(int fd)
{
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0)
        return QByteArrayLiteral("?");
    QHostAddress address(reinterpret_cast<const sockaddr *>(&peer));
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4) // an IPv4 client of a dual-stack socket, shown as IPv4
        address = QHostAddress(ip4);
    return address.toString().toUtf8();
}

// Room for `clients` connections and the program's own files: the soft limit on open files is
// raised toward the hard one when it is lower (upsd's MAXCONN of 1024 needs more than the
// usual soft limit of 1024 leaves).
void makeRoomForClients(int clients)
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return;
    const rlim_t wanted = static_cast<rlim_t>(clients) + 256;
    if (files.rlim_cur >= wanted)
        return;
    files.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &files);
}

} // namespace

class NutServer::Worker : public QObject
{
public:
    explicit Worker(NutServer &owner) : m_owner(owner) {}

    int maxClients() const
    {
        return m_owner.m_limits.maxClients > 0 ? m_owner.m_limits.maxClients
                                               : m_owner.m_settings.nutMaxClients;
    }

    // False when the address can never be listened on (no address at all); an address that
    // cannot be taken now is tried again every few seconds.
    bool listen()
    {
        {
            std::lock_guard lock(m_gate->mutex);
            m_gate->worker = this;
        }
        m_sweep = new QTimer(this);
        m_sweep->setInterval(
            std::clamp(std::min(m_owner.m_limits.idleMs, m_owner.m_limits.lineMs) / 4, 50, 1000));
        QObject::connect(m_sweep, &QTimer::timeout, this, [this] { sweep(); });
        m_turn = new QTimer(this);
        m_turn->setSingleShot(true);
        m_turn->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_turn, &QTimer::timeout, this, [this] { nextTurns(); });
        m_retry = new QTimer(this);
        m_retry->setInterval(m_owner.m_limits.retryListenMs);
        QObject::connect(m_retry, &QTimer::timeout, this, [this] { bind(); });
        m_clock.start();
        if (!m_owner.m_settings.nutListen || listenAddress().isNull()) {
            if (m_owner.m_settings.nutListen)
                m_owner.m_message(QStringLiteral("Сервер NUT не запущен: неверный адрес %1")
                                      .arg(m_owner.m_settings.nutListen->host));
            return false;
        }
        bind();
        return true;
    }

    // server.ini read again: users, the UPS name and the limits apply to the next request and
    // the next newcomer; a new listen address is taken while the clients already here stay.
    void reload(const ServerSettings &settings)
    {
        const std::optional<ListenAddress> before = m_owner.m_settings.nutListen;
        m_owner.m_settings = settings;
        makeRoomForClients(maxClients());
        const std::optional<ListenAddress> &after = settings.nutListen;
        const bool same = before.has_value() == after.has_value() &&
                          (!before || (before->host == after->host && before->port == after->port));
        if (same)
            return;
        delete m_server;
        m_server = nullptr;
        m_retry->stop();
        m_failedBind = false;
        m_owner.m_port.store(0);
        if (!after) {
            m_owner.m_message(
                QStringLiteral("Сервер NUT больше не принимает новых клиентов: в server.ini нет "
                               "адреса [nut] listen"));
            return;
        }
        if (listenAddress().isNull()) {
            m_owner.m_message(QStringLiteral("Сервер NUT: неверный адрес %1").arg(after->host));
            return;
        }
        bind();
    }

    // On the server's thread, before it ends: every socket closed at once.
    void shutdown()
    {
        {
            std::lock_guard lock(m_gate->mutex);
            m_gate->worker = nullptr;
        }
        delete m_sweep;
        m_sweep = nullptr;
        delete m_turn;
        m_turn = nullptr;
        delete m_retry;
        m_retry = nullptr;
        delete m_server;
        m_server = nullptr;
        for (auto &[id, c] : m_clients) {
            c->readable.reset();
            c->writable.reset();
            if (!c->gone)
                ::close(c->fd);
        }
        m_clients.clear();
        m_live = 0;
        m_owner.m_clients.store(0);
    }

    void advanceClock(qint64 ms)
    {
        m_shift += ms;
        sweep();
    }

private:
    struct Client
    {
        quint64 id = 0;
        int fd = -1;
        QByteArray address;
        NutSession session;
        QByteArray input;  // received, not yet answered
        QByteArray output; // answered, not yet taken by the kernel
        std::unique_ptr<QSocketNotifier> readable;
        std::unique_ptr<QSocketNotifier> writable;
        qint64 lastLine = 0;  // now() of the last whole line (or of the connection)
        bool held = false;    // a refused password's reply is still being held back
        bool waiting = false; // a password check waits its turn
        bool ended = false;   // the client shut its sending side: answer what came, then close
        bool closing = false; // the last reply is going out; input is ignored
        bool gone = false;    // closed; removed from the table on the next turn of the loop
        bool full = false;    // its replies pile up: nothing more is read until they drain
        qint64 closingSince = 0;
    };

    qint64 now() const { return m_clock.elapsed() + m_shift; }

    static QByteArray version()
    {
        const QString set = QCoreApplication::applicationVersion();
        return (set.isEmpty() ? QStringLiteral(KESTREL_VERSION) : set).toUtf8();
    }

    QHostAddress listenAddress() const
    {
        const ListenAddress &where = *m_owner.m_settings.nutListen;
        if (where.host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            return QHostAddress(QHostAddress::LocalHost);
        return QHostAddress(where.host);
    }

    // Takes the listen address; a failure is said once and tried again until it succeeds,
    // which is said too (a LAN address that DHCP gives after the start, a port still taken).
    void bind()
    {
        const ListenAddress where = *m_owner.m_settings.nutListen;
        makeRoomForClients(maxClients());
        auto *server = new Listener(this, [this](int fd) { accept(fd); });
        // Connections that arrive together (a rack's upsmons after a power cut) wait in the
        // kernel's queue instead of being refused.
        server->setListenBacklogSize(std::clamp(maxClients(), 128, 4096));
        const QString shown = where.host.contains(QLatin1Char(':'))
                                  ? QLatin1Char('[') + where.host + QLatin1Char(']')
                                  : where.host;
        if (!server->listen(listenAddress(), where.port)) {
            if (!m_failedBind)
                m_owner.m_message(
                    QStringLiteral("Сервер NUT: %1:%2 не занять (%3); новая попытка каждые %4 с")
                        .arg(shown)
                        .arg(where.port)
                        .arg(server->errorString())
                        .arg(m_owner.m_limits.retryListenMs / 1000.0));
            m_failedBind = true;
            delete server;
            m_retry->start();
            return;
        }
        m_retry->stop();
        m_failedBind = false;
        m_server = server;
        m_owner.m_port.store(m_server->serverPort());
        m_owner.m_message(QStringLiteral("Сервер NUT: ИБП %1 доступен по адресу %2:%3")
                              .arg(m_owner.m_settings.upsName, shown)
                              .arg(m_server->serverPort()));
    }

    void accept(int fd)
    {
        if (liveCount() >= maxClients() && !makeRoom()) {
            // Everyone here has logged in: the newcomer is told why and closed.
            static const char refusal[] = "ERR ACCESS-DENIED\n";
            [[maybe_unused]] const ssize_t sent =
                ::send(fd, refusal, sizeof refusal - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            return;
        }
        auto client = std::make_unique<Client>();
        Client &c = *client;
        c.id = ++m_lastId;
        c.fd = fd;
        c.address = peerAddress(fd);
        c.lastLine = now();
        c.readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        c.writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        c.writable->setEnabled(false);
        Client *p = &c;
        QObject::connect(c.readable.get(), &QSocketNotifier::activated, this, [this, p] { serve(*p); });
        QObject::connect(c.writable.get(), &QSocketNotifier::activated, this, [this, p] { flush(*p); });
        m_clients.emplace(c.id, std::move(client));
        ++m_live;
        clientsChanged();
    }

    int liveCount() const { return m_live; }

    // At the limit: the client idle longest among those that have not logged in leaves.
    bool makeRoom()
    {
        Client *victim = nullptr;
        for (auto &[id, c] : m_clients) {
            if (c->gone || c->session.loggedIn)
                continue;
            if (victim == nullptr || c->lastLine < victim->lastLine ||
                (c->lastLine == victim->lastLine && c->id < victim->id))
                victim = c.get();
        }
        if (victim == nullptr)
            return false;
        closeNow(*victim);
        return true;
    }

    Client *find(quint64 id)
    {
        const auto it = m_clients.find(id);
        return it == m_clients.end() || it->second->gone ? nullptr : it->second.get();
    }

    // Closes at once; the entry is removed later, as callers up the stack may still hold it.
    void closeNow(Client &c)
    {
        if (c.gone)
            return;
        c.gone = true;
        --m_live;
        if (c.session.loggedIn)
            m_loginsChanged = true;
        for (std::unique_ptr<QSocketNotifier> *n : {&c.readable, &c.writable}) {
            if (*n) {
                (*n)->setEnabled(false);
                (*n)->disconnect();
                n->release()->deleteLater();
            }
        }
        ::close(c.fd);
        c.fd = -1;
        if (!m_cleanupPosted) {
            m_cleanupPosted = true;
            QTimer::singleShot(0, this, [this] {
                m_cleanupPosted = false;
                std::erase_if(m_clients, [](const auto &entry) { return entry.second->gone; });
            });
        }
        clientsChanged();
    }

    void closeAfterReply(Client &c)
    {
        c.closing = true;
        c.closingSince = now();
        c.input.clear();
        c.readable->setEnabled(false);
        flush(c);
    }

    void queue(Client &c, const QByteArray &text)
    {
        c.output += text;
        flush(c);
    }

    // Hands the kernel what it takes of the output; the rest goes when the socket has room.
    void flush(Client &c)
    {
        while (!c.gone && !c.output.isEmpty()) {
            const ssize_t n = ::send(c.fd, c.output.constData(), static_cast<size_t>(c.output.size()),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.output.remove(0, n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                c.writable->setEnabled(true);
                return;
            } else {
                closeNow(c);
                return;
            }
        }
        if (c.gone)
            return;
        c.writable->setEnabled(false);
        if (c.closing) {
            ::shutdown(c.fd, SHUT_WR);
            closeNow(c);
            return;
        }
        // Output drained: input that waited behind a full buffer is read again.
        if (c.full) {
            c.full = false;
            if (!c.held && !c.waiting)
                resume(c);
        }
    }

    void resume(Client &c)
    {
        if (!c.ended)
            c.readable->setEnabled(true);
        serve(c);
    }

    // Reads what the client sent and answers each whole line, in order.
    void serve(Client &c)
    {
        while (!c.gone && !c.held && !c.waiting && !c.closing) {
            // Replies not yet taken by the client: read nothing more until they drain.
            if (c.output.size() > m_owner.m_limits.maxPendingOutput) {
                c.full = true;
                c.readable->setEnabled(false);
                return;
            }
            const qsizetype end = c.input.indexOf('\n');
            if (end < 0) {
                if (c.input.size() > kNutMaxLine + 1) { // a CR may stand before the LF
                    queue(c, "ERR TOO-LONG\n");
                    if (!c.gone)
                        closeAfterReply(c);
                    return;
                }
                if (c.ended) { // a last line without its LF is not a request
                    closeAfterReply(c);
                    return;
                }
                if (!readSome(c))
                    return;
                continue;
            }
            QByteArray line = c.input.left(end);
            c.input.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.size() > kNutMaxLine) {
                queue(c, "ERR TOO-LONG\n");
                if (!c.gone)
                    closeAfterReply(c);
                return;
            }
            c.lastLine = now();
            if (!answer(c, line))
                return; // held, waiting or closing
        }
    }

    // More input, never past the bound; false when nothing more can be read now.
    bool readSome(Client &c)
    {
        char buffer[4096];
        const qint64 room =
            std::min<qint64>(sizeof buffer, m_owner.m_limits.maxPendingInput - c.input.size());
        if (room <= 0)
            return false;
        for (;;) {
            const ssize_t n = ::recv(c.fd, buffer, static_cast<size_t>(room), MSG_DONTWAIT);
            if (n > 0) {
                c.input.append(buffer, n);
                return true;
            }
            if (n == 0) {
                c.ended = true;
                c.readable->setEnabled(false);
                return true;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                closeNow(c);
            return false;
        }
    }

    // False when the client is gone, held, waiting or closing.
    bool answer(Client &c, const QByteArray &line)
    {
        // A password check waits its turn while the server-wide pace says so.
        if (isPasswordCheck(line, c.session)) {
            if (m_throttle.waitFor(c.address, now()) > 0) {
                c.input.prepend(line + '\n');
                c.waiting = true;
                c.readable->setEnabled(false);
                m_waiting.push_back(c.id);
                scheduleTurns();
                return false;
            }
        }
        // Who is logged in, kept between requests: a walk over a thousand clients for each
        // request would cost more than the answer.
        if (m_loginsChanged) {
            m_logins.clear();
            for (const auto &[id, other] : m_clients) {
                if (!other->gone && other->session.loggedIn)
                    m_logins << other->address;
            }
            m_loginsChanged = false;
        }
        const bool wasLoggedIn = c.session.loggedIn;
        const UnitSnapshotPtr unit = m_owner.m_unit.snapshot();
        const NutContext context{
            *unit,           m_owner.m_settings, m_owner.m_forcedShutdown.load() || unit->forcedShutdown,
            m_logins,        version(),          m_owner.m_now ? m_owner.m_now() : QDateTime(),
            m_owner.m_remote};
        NutReply reply = nutAnswer(line, c.session, context);
        if (c.session.loggedIn != wasLoggedIn)
            m_loginsChanged = true;
        // A wrong name or password is told by the failed-login lines, paced per address.
        if (!reply.refused.isEmpty() && !reply.failedLogin)
            m_owner.m_message(QStringLiteral("Сервер NUT: отказ клиенту %1 (пользователь %2): %3")
                                  .arg(QString::fromUtf8(c.address),
                                       QString::fromUtf8(c.session.username.value_or(QByteArray())),
                                       reply.refused));
        if (reply.remote && m_owner.m_remote) {
            askRemote(c, std::move(*reply.remote), reply.text);
            return false;
        }
        if (reply.forcedShutdown && !m_owner.m_forcedShutdown.exchange(true)) {
            const QString who = QString::fromUtf8(c.session.username.value_or(QByteArray()));
            m_owner.m_message(QStringLiteral("Сетевой клиент %1 (пользователь %2) передал команду FSD: "
                                             "компьютеры, питаемые от ИБП, выключаются")
                                  .arg(QString::fromUtf8(c.address), who));
            if (m_owner.m_forcedShutdownCallback)
                m_owner.m_forcedShutdownCallback();
        }
        if (reply.failedLogin) {
            m_throttle.failed(c.address, now());
            if (const std::optional<QString> said =
                    m_failures.failed(c.address, c.session.username.value_or(QByteArray()), now()))
                m_owner.m_message(reply.refused.isEmpty() ? *said
                                                          : *said + QStringLiteral(": ") + reply.refused);
            scheduleFailureCounts();
        }
        if (reply.denied) {
            // The answer comes later; this client's further lines wait, the others do not. A
            // precise timer: a coarse one (Qt's default from 2 s on) may end 5 % early.
            c.held = true;
            c.readable->setEnabled(false);
            QTimer::singleShot(std::chrono::milliseconds(m_owner.m_limits.deniedDelayMs), Qt::PreciseTimer,
                               this, [this, id = c.id, text = reply.text] {
                                   Client *held = find(id);
                                   if (held == nullptr)
                                       return;
                                   held->held = false;
                                   queue(*held, text);
                                   if (!held->gone && !held->closing)
                                       resume(*held);
                               });
            return false;
        }
        queue(c, reply.text);
        if (c.gone)
            return false;
        if (reply.close) {
            closeAfterReply(c);
            return false;
        }
        return true;
    }

    // The unit's owner decides on its own thread; this client's further lines wait for the
    // answer, the others do not.
    void askRemote(Client &c, RemoteRequest request, const QByteArray &accepted)
    {
        c.held = true;
        c.readable->setEnabled(false);
        request.address = QString::fromUtf8(c.address);
        const QString asked =
            request.setting ? QStringLiteral("SET VAR %1 %2")
                                  .arg(QString::fromUtf8(request.command), QString::fromUtf8(request.value))
                            : QStringLiteral("INSTCMD ") + QString::fromUtf8(request.command);
        const QByteArray failed = request.setting ? kNutSetFailed : kNutInstcmdFailed;
        const QString user = request.user;
        const QString address = request.address;
        m_owner.m_remote->request(std::move(request), [gate = m_gate, id = c.id, accepted, failed, asked,
                                                       user, address](const std::optional<QString> &refusal) {
            // The answer waits in the gate, under its lock, and an event of Qt's own wakes the
            // server's thread: nothing of ours is shared with it outside the lock.
            std::lock_guard lock(gate->mutex);
            if (gate->worker == nullptr)
                return; // the server has gone
            RemoteAnswer answer{id, refusal ? failed : accepted, std::nullopt};
            if (refusal)
                answer.logLine = QStringLiteral("Сервер NUT: отказ клиенту %1 (пользователь %2): %3: %4")
                                     .arg(address, user, asked, *refusal);
            gate->answers.push_back(std::move(answer));
            QCoreApplication::postEvent(gate->worker, new QEvent(kRemoteAnswered));
        });
    }

    bool event(QEvent *e) override
    {
        if (e->type() != kRemoteAnswered)
            return QObject::event(e);
        takeRemoteAnswers();
        return true;
    }

    void takeRemoteAnswers()
    {
        std::deque<RemoteAnswer> answers;
        {
            std::lock_guard lock(m_gate->mutex);
            answers.swap(m_gate->answers);
        }
        for (RemoteAnswer &a : answers) {
            if (a.logLine)
                m_owner.m_message(*a.logLine);
            Client *held = find(a.client);
            if (held == nullptr)
                continue;
            held->held = false;
            queue(*held, a.text);
            if (!held->gone && !held->closing)
                resume(*held);
        }
    }

    // The waiting password checks go on in the order they came, each as soon as the pace
    // allows its address; one address's queue holds back no other address.
    void nextTurns()
    {
        // Each check may change the pace (or the queue) for those behind it: one at a time,
        // scanning again from the first after each.
        for (bool progressed = true; progressed;) {
            progressed = false;
            for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
                Client *c = find(*it);
                if (c != nullptr && m_throttle.waitFor(c->address, now()) > 0)
                    continue;
                m_waiting.erase(it);
                if (c != nullptr) {
                    c->waiting = false;
                    resume(*c);
                }
                progressed = true;
                break;
            }
        }
        scheduleTurns();
    }

    void scheduleTurns()
    {
        if (m_waiting.empty() || m_turn->isActive())
            return;
        qint64 wait = 1'000;
        for (const quint64 id : m_waiting) {
            const Client *c = find(id);
            wait = std::min(wait, c == nullptr ? 0 : m_throttle.waitFor(c->address, now()));
        }
        m_turn->start(static_cast<int>(std::max<qint64>(wait, 1)));
    }

    void scheduleFailureCounts()
    {
        if (m_failureTimer != nullptr || !m_failures.pending())
            return;
        m_failureTimer = new QTimer(this);
        m_failureTimer->setInterval(5'000);
        QObject::connect(m_failureTimer, &QTimer::timeout, this, [this] {
            for (const QString &line : m_failures.due(now()))
                m_owner.m_message(line);
            if (!m_failures.pending()) {
                m_failureTimer->deleteLater();
                m_failureTimer = nullptr;
            }
        });
        m_failureTimer->start();
    }

    void sweep()
    {
        const qint64 t = now();
        std::vector<Client *> gone;
        for (auto &[id, c] : m_clients) {
            if (c->gone)
                continue;
            // A client waiting on the server (its refusal, its turn) is not idle.
            if (c->held || c->waiting)
                continue;
            const qint64 limit = idleLimit(*c);
            // Without a whole line for too long, or reading nothing of its replies (its input
            // is not read meanwhile, so it falls silent too), or not taking the last reply.
            if (t - c->lastLine > limit || (c->closing && t - c->closingSince > 5000))
                gone.push_back(c.get());
        }
        for (Client *c : gone)
            closeNow(*c);
    }

    // How long a client may go without a whole line. A client that gave a user's name and a
    // password keeps a logged-in client's limit whether or not the password is right: upscmd,
    // upsrw and Home Assistant never send LOGIN, and Home Assistant keeps one connection, polled
    // every 60 s. The password itself is compared only by a line that waits for the pace
    // (LOGIN, PRIMARY, FSD, INSTCMD, SET VAR), so the limit tells nothing about it.
    qint64 idleLimit(const Client &c) const
    {
        const bool named = c.session.loggedIn || (c.session.username && c.session.password);
        return named ? m_owner.m_limits.idleMs : m_owner.m_limits.lineMs;
    }

    // The sweep runs only while someone is connected: an idle server sets no timer.
    void clientsChanged()
    {
        m_owner.m_clients.store(m_live);
        if (!m_sweep)
            return;
        if (m_live == 0)
            m_sweep->stop();
        else if (!m_sweep->isActive())
            m_sweep->start();
    }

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
};

// The worker is made, listens, serves and ends on this thread. Start and stop pass through
// a promise and QThread::quit/wait, never through Qt's event queue, so every hand-over between
// the threads is one that ThreadSanitizer sees.
class NutServer::Thread : public QThread
{
public:
    explicit Thread(NutServer &owner) : m_owner(owner) { setObjectName(QStringLiteral("nut-server")); }

    std::promise<bool> listening;
    std::promise<void> finished; // set last, so the owner's end is ordered after every write here

protected:
    void run() override
    {
        {
            Worker worker(m_owner);
            if (worker.listen()) {
                m_owner.m_worker.store(&worker);
                listening.set_value(true);
                exec(); // ends at quit(), also when that came first
                m_owner.m_worker.store(nullptr);
                worker.shutdown();
            } else {
                worker.shutdown();
                listening.set_value(false);
            }
        }
        finished.set_value();
    }

private:
    NutServer &m_owner;
};

NutServer::NutServer(UnitState &unit, ServerSettings settings, std::function<void(const QString &)> message,
                     std::function<void()> forcedShutdown)
    : NutServer(unit, std::move(settings), std::move(message), std::move(forcedShutdown), Limits{})
{
}

NutServer::NutServer(UnitState &unit, ServerSettings settings, std::function<void(const QString &)> message,
                     std::function<void()> forcedShutdown, Limits limits)
    : m_unit(unit), m_settings(std::move(settings)), m_limits(limits), m_message(std::move(message)),
      m_forcedShutdownCallback(std::move(forcedShutdown))
{
    if (!m_message)
        m_message = [](const QString &) {};
}

NutServer::~NutServer()
{
    if (m_thread) {
        m_thread->quit();
        m_ended.wait();
        m_thread->wait();
    }
}

void NutServer::advanceClock(qint64 ms)
{
    if (Worker *worker = m_worker.load())
        QMetaObject::invokeMethod(
            worker, [worker, ms] { worker->advanceClock(ms); }, Qt::BlockingQueuedConnection);
}

void NutServer::reload(ServerSettings settings)
{
    if (Worker *worker = m_worker.load())
        QMetaObject::invokeMethod(
            worker, [worker, settings = std::move(settings)] { worker->reload(settings); },
            Qt::QueuedConnection);
}

bool NutServer::start()
{
    if (!m_settings.nutListen || m_thread)
        return false;
    m_thread = std::make_unique<Thread>(*this);
    std::future<bool> listening = m_thread->listening.get_future();
    m_ended = m_thread->finished.get_future();
    m_thread->start();
    if (!listening.get()) {
        m_ended.wait();
        m_thread->wait();
        m_thread.reset();
        return false;
    }
    return true;
}

} // namespace kestrel
