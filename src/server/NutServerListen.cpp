#include "server/NutServerWorker.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// The NUT server's worker: taking the listen address, accepting clients, and the limits on
// how many may stay and for how long.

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

int NutServer::Worker::maxClients() const
{
    return m_owner.m_limits.maxClients > 0 ? m_owner.m_limits.maxClients : m_owner.m_settings.nutMaxClients;
}

// False when the address can never be listened on (no address at all); an address that
// cannot be taken now is tried again every few seconds.
bool NutServer::Worker::listen()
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
void NutServer::Worker::reload(const ServerSettings &settings)
{
    const std::optional<ListenAddress> before = m_owner.m_settings.nutListen;
    m_owner.m_settings = settings;
    makeRoomForClients(maxClients());
    const std::optional<ListenAddress> &after = settings.nutListen;
    if (before == after)
        return;
    delete m_server;
    m_server = nullptr;
    m_retry->stop();
    m_failedBind = false;
    m_owner.m_port.store(0);
    if (!after) {
        m_owner.m_message(QStringLiteral("Сервер NUT больше не принимает новых клиентов: в server.ini нет "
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
void NutServer::Worker::shutdown()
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
        if (!c->gone())
            ::close(c->fd);
    }
    m_clients.clear();
    m_live = 0;
    m_owner.m_clients.store(0);
}

void NutServer::Worker::advanceClock(qint64 ms)
{
    m_shift += ms;
    sweep();
}

QHostAddress NutServer::Worker::listenAddress() const
{
    const ListenAddress &where = *m_owner.m_settings.nutListen;
    if (where.host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    return QHostAddress(where.host);
}

// Takes the listen address; a failure is said once and tried again until it succeeds,
// which is said too (a LAN address that DHCP gives after the start, a port still taken).
void NutServer::Worker::bind()
{
    const ListenAddress where = *m_owner.m_settings.nutListen;
    makeRoomForClients(maxClients());
    auto *server = new Listener(this, [this](int fd) { accept(fd); });
    // Connections that arrive together (a rack's upsmons after a power cut) wait in the
    // kernel's queue instead of being refused.
    server->setListenBacklogSize(std::clamp(maxClients(), 128, 4096));
    const QString shown =
        where.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + where.host + QLatin1Char(']') : where.host;
    if (!server->listen(listenAddress(), where.port)) {
        if (!m_failedBind)
            m_owner.m_message(QStringLiteral("Сервер NUT: %1:%2 не занять (%3); новая попытка каждые %4 с")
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

void NutServer::Worker::accept(int fd)
{
    if (m_live >= maxClients() && !makeRoom()) {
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

// At the limit: the client idle longest among those that have not logged in leaves.
bool NutServer::Worker::makeRoom()
{
    Client *victim = nullptr;
    for (auto &[id, c] : m_clients) {
        if (c->gone() || c->session.loggedIn)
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

NutServer::Worker::Client *NutServer::Worker::find(quint64 id)
{
    const auto it = m_clients.find(id);
    return it == m_clients.end() || it->second->gone() ? nullptr : it->second.get();
}

// Closes at once; the entry is removed later, as callers up the stack may still hold it.
void NutServer::Worker::closeNow(Client &c)
{
    if (c.gone())
        return;
    c.on(NutClientEvent::Closed);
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
            std::erase_if(m_clients, [](const auto &entry) { return entry.second->gone(); });
        });
    }
    clientsChanged();
}

void NutServer::Worker::sweep()
{
    const qint64 t = now();
    std::vector<Client *> gone;
    for (auto &[id, c] : m_clients) {
        if (c->gone())
            continue;
        // A client waiting on the server (its refusal, its turn) is not idle.
        if (c->waiting())
            continue;
        const qint64 limit = idleLimit(*c);
        // Without a whole line for too long, or reading nothing of its replies (its input
        // is not read meanwhile, so it falls silent too), or not taking the last reply.
        if (t - c->lastLine > limit || (c->closing() && t - c->closingSince > 5000))
            gone.push_back(c.get());
    }
    for (Client *c : gone)
        closeNow(*c);
}

// How long a client may go without a whole line. A logged-in client, or one whose password a
// paced line found right (upscmd and upsrw send INSTCMD or SET VAR without LOGIN), has the
// longer limit; PASSWORD alone changes nothing, so the limit never tells a password's worth
// to a client that has not waited for the pace.
qint64 NutServer::Worker::idleLimit(const Client &c) const
{
    const bool named = c.session.loggedIn || c.session.passwordChecked;
    return named ? m_owner.m_limits.idleMs : m_owner.m_limits.lineMs;
}

// The sweep runs only while someone is connected: an idle server sets no timer.
void NutServer::Worker::clientsChanged()
{
    m_owner.m_clients.store(m_live);
    if (!m_sweep)
        return;
    if (m_live == 0)
        m_sweep->stop();
    else if (!m_sweep->isActive())
        m_sweep->start();
}

} // namespace kestrel
