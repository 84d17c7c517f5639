#include "server/NutServer.h"

#include "monitor/RemoteService.h"
#include "server/NutCommands.h"
#include "server/NutProtocol.h"
#include "server/NutWritable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <future>
#include <list>
#include <mutex>

namespace kestrel {

namespace {

// What Qt may hold of one client's unread input: a little more than one full line, so a client
// that sends without pause is read in bounded steps and a held client fills its own buffers.
constexpr qint64 kReadBufferSize = 4 * kNutMaxLine;

} // namespace

class NutServer::Worker : public QObject
{
public:
    explicit Worker(NutServer &owner) : m_owner(owner) {}

    bool listen()
    {
        const ListenAddress &where = *m_owner.m_settings.nutListen;
        QHostAddress address;
        if (where.host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            address = QHostAddress(QHostAddress::LocalHost);
        else
            address = QHostAddress(where.host);
        if (address.isNull()) {
            m_owner.m_message(QStringLiteral("Сервер NUT не запущен: неверный адрес %1").arg(where.host));
            return false;
        }
        m_server = new QTcpServer(this);
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] { acceptAll(); });
        if (!m_server->listen(address, where.port)) {
            m_owner.m_message(QStringLiteral("Сервер NUT не запущен: %1:%2 не занять (%3)")
                                  .arg(where.host)
                                  .arg(where.port)
                                  .arg(m_server->errorString()));
            delete m_server;
            m_server = nullptr;
            return false;
        }
        m_owner.m_port.store(m_server->serverPort());
        {
            std::lock_guard lock(m_gate->mutex);
            m_gate->worker = this;
        }
        m_sweep = new QTimer(this);
        m_sweep->setInterval(std::clamp(m_owner.m_limits.idleMs / 4, 50, 1000));
        QObject::connect(m_sweep, &QTimer::timeout, this, [this] { sweep(); });
        m_clock.start();
        return true;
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
        delete m_server;
        m_server = nullptr;
        std::list<Client> clients;
        clients.swap(m_clients);
        for (Client &c : clients) {
            if (c.socket) {
                c.socket->disconnect(this); // a close emits "disconnected" at once
                delete c.socket;
            }
        }
        m_owner.m_clients.store(0);
    }

private:
    struct Client
    {
        QPointer<QTcpSocket> socket;
        QByteArray address;
        NutSession session;
        QByteArray input;     // received, not yet answered
        qint64 lastHeard = 0; // m_clock's time of the last bytes received
        bool held = false;    // a refused password's reply is still being held back
        bool closing = false; // the last reply is going out; input is ignored
    };

    void acceptAll()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            socket->setParent(this);
            if (static_cast<int>(m_clients.size()) >= m_owner.m_limits.maxClients) {
                // One more than allowed: told why, then closed.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                socket->write("ERR ACCESS-DENIED\n");
                socket->disconnectFromHost();
                continue;
            }
            socket->setReadBufferSize(kReadBufferSize);
            m_clients.push_back(Client{
                socket, socket->peerAddress().toString().toUtf8(), {}, {}, m_clock.elapsed(), false, false});
            clientsChanged();
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                if (Client *c = find(socket))
                    serve(*c);
            });
            QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
            QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
                // Output drained: input that waited behind a full buffer is read again.
                if (Client *c = find(socket); c && !c->held && !c->closing && socket->bytesAvailable() > 0)
                    serve(*c);
            });
        }
    }

    Client *find(QTcpSocket *socket)
    {
        for (Client &c : m_clients) {
            if (c.socket == socket)
                return &c;
        }
        return nullptr;
    }

    void drop(QTcpSocket *socket)
    {
        m_clients.remove_if([socket](const Client &c) { return c.socket == socket; });
        clientsChanged();
        if (socket != nullptr) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }

    void closeAfterReply(Client &c)
    {
        c.closing = true;
        c.input.clear();
        c.socket->disconnectFromHost(); // sends what is queued, then closes
    }

    // Reads what the client sent and answers each whole line, in order.
    void serve(Client &c)
    {
        QPointer<QTcpSocket> socket = c.socket;
        while (socket && !c.held && !c.closing) {
            // Replies not yet taken by the client: read nothing more until they drain.
            if (socket->bytesToWrite() > m_owner.m_limits.maxPendingOutput)
                return;
            // More is read only when no whole line waits, so the input held stays bounded.
            qsizetype end = c.input.indexOf('\n');
            if (end < 0) {
                const qsizetype had = c.input.size();
                const QByteArray chunk = socket->read(kReadBufferSize);
                if (!chunk.isEmpty()) {
                    c.input += chunk;
                    c.lastHeard = m_clock.elapsed();
                    const qsizetype found = chunk.indexOf('\n');
                    end = found < 0 ? -1 : had + found;
                }
            }
            if (end < 0) {
                if (c.input.size() > kNutMaxLine + 1) { // a CR may stand before the LF
                    socket->write("ERR TOO-LONG\n");
                    closeAfterReply(c);
                }
                return;
            }
            QByteArray line = c.input.left(end);
            c.input.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.size() > kNutMaxLine) {
                socket->write("ERR TOO-LONG\n");
                closeAfterReply(c);
                return;
            }
            if (!answer(c, line))
                return; // held or closing
        }
    }

    // False when the client is gone, held or closing.
    bool answer(Client &c, const QByteArray &line)
    {
        QList<QByteArray> logins;
        for (const Client &other : m_clients) {
            if (other.session.loggedIn)
                logins << other.address;
        }
        const UnitSnapshotPtr unit = m_owner.m_unit.snapshot();
        const NutContext context{*unit,
                                 m_owner.m_settings,
                                 m_owner.m_forcedShutdown.load() || unit->forcedShutdown,
                                 logins,
                                 QCoreApplication::applicationVersion().toUtf8(),
                                 m_owner.m_now ? m_owner.m_now() : QDateTime(),
                                 m_owner.m_remote};
        NutReply reply = nutAnswer(line, c.session, context);
        if (!reply.refused.isEmpty())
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
        if (reply.denied) {
            // The answer comes later; this client's further lines wait, the others do not. A
            // precise timer: a coarse one (Qt's default from 2 s on) may end 5 % early.
            c.held = true;
            QPointer<QTcpSocket> socket = c.socket;
            QTimer::singleShot(std::chrono::milliseconds(m_owner.m_limits.deniedDelayMs), Qt::PreciseTimer,
                               this, [this, socket, text = reply.text] {
                                   Client *held = socket ? find(socket) : nullptr;
                                   if (held == nullptr)
                                       return;
                                   held->held = false;
                                   socket->write(text);
                                   serve(*held);
                               });
            return false;
        }
        c.socket->write(reply.text);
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
        request.address = QString::fromUtf8(c.address);
        const QString asked =
            request.setting ? QStringLiteral("SET VAR %1 %2")
                                  .arg(QString::fromUtf8(request.command), QString::fromUtf8(request.value))
                            : QStringLiteral("INSTCMD ") + QString::fromUtf8(request.command);
        const QByteArray failed = request.setting ? kNutSetFailed : kNutInstcmdFailed;
        const QString user = request.user;
        const QString address = request.address;
        QPointer<QTcpSocket> socket = c.socket;
        m_owner.m_remote->request(std::move(request), [gate = m_gate, socket, accepted, failed, asked, user,
                                                       address](const std::optional<QString> &refusal) {
            std::lock_guard lock(gate->mutex);
            if (gate->worker == nullptr)
                return; // the server has gone
            Worker *worker = gate->worker;
            QMetaObject::invokeMethod(
                worker,
                [worker, socket, accepted, failed, refusal, asked, user, address] {
                    if (refusal)
                        worker->m_owner.m_message(
                            QStringLiteral("Сервер NUT: отказ клиенту %1 (пользователь %2): %3: %4")
                                .arg(address, user, asked, *refusal));
                    Client *held = socket ? worker->find(socket) : nullptr;
                    if (held == nullptr)
                        return;
                    held->held = false;
                    socket->write(refusal ? failed : accepted);
                    worker->serve(*held);
                },
                Qt::QueuedConnection);
        });
    }

    void sweep()
    {
        const qint64 now = m_clock.elapsed();
        std::vector<QTcpSocket *> gone;
        for (Client &c : m_clients) {
            if (!c.socket)
                continue;
            // Silent, or reading nothing of its replies (its input is not read meanwhile, so it
            // falls silent too), or not taking the last reply before the close.
            if (now - c.lastHeard > m_owner.m_limits.idleMs || (c.closing && now - c.lastHeard > 5000))
                gone.push_back(c.socket);
        }
        for (QTcpSocket *socket : gone)
            drop(socket);
        m_clients.remove_if([](const Client &c) { return !c.socket; });
        clientsChanged();
    }

    // The sweep runs only while someone is connected: an idle server sets no timer.
    void clientsChanged()
    {
        m_owner.m_clients.store(static_cast<int>(m_clients.size()));
        if (!m_sweep)
            return;
        if (m_clients.empty())
            m_sweep->stop();
        else if (!m_sweep->isActive())
            m_sweep->start();
    }

    // How an answer from another thread finds this worker while it lives.
    struct Gate
    {
        std::mutex mutex;
        Worker *worker = nullptr;
    };
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    NutServer &m_owner;
    QTcpServer *m_server = nullptr;
    QTimer *m_sweep = nullptr;
    QElapsedTimer m_clock;
    std::list<Client> m_clients; // stable addresses while a reply is being written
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
                listening.set_value(true);
                exec(); // ends at quit(), also when that came first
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
    const ListenAddress &where = *m_settings.nutListen;
    m_message(QStringLiteral("Сервер NUT: ИБП %1 доступен по адресу %2:%3")
                  .arg(m_settings.upsName, where.host.contains(QLatin1Char(':'))
                                               ? QLatin1Char('[') + where.host + QLatin1Char(']')
                                               : where.host)
                  .arg(port()));
    return true;
}

} // namespace kestrel
