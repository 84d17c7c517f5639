#include "server/MetricsServer.h"

#include "server/HttpRequest.h"
#include "server/MetricsPage.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <future>
#include <map>
#include <sys/socket.h>

namespace kestrel {
namespace {

QHostAddress hostAddress(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    if (host == QLatin1String("*"))
        return QHostAddress(QHostAddress::Any);
    return QHostAddress(host);
}

// The program's version: the application's when it set one, else the version it was built as.
QString defaultVersion()
{
    const QString set = QCoreApplication::applicationVersion();
    return set.isEmpty() ? QStringLiteral(KESTREL_VERSION) : set;
}

struct StartResult
{
    bool ok = false;
    quint16 port = 0;
    QString error;
};

// Lives on the server thread: the listening socket and every client connection.
class Endpoint : public QObject
{
public:
    Endpoint(UnitState &unit, MetricsServer::Limits limits, QString version, std::function<QDateTime()> now)
        : m_unit(unit), m_limits(limits), m_version(std::move(version)), m_now(std::move(now))
    {
        connect(&m_server, &QTcpServer::newConnection, this, &Endpoint::acceptAll);
    }

    ~Endpoint() override
    {
        // The clients go first, while the map their signals update still exists.
        const auto clients = std::move(m_clients);
        m_clients.clear();
        for (const auto &client : clients) {
            client.first->disconnect(this);
            delete client.first;
        }
    }

    StartResult listen(const ListenAddress &where)
    {
        const QHostAddress address = hostAddress(where.host);
        if (address.isNull())
            return {false, 0, QStringLiteral("не адрес IP: %1").arg(where.host)};
        if (!m_server.listen(address, where.port))
            return {false, 0, m_server.errorString()};
        return {true, m_server.serverPort(), QString()};
    }

private:
    void acceptAll()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            if (static_cast<int>(m_clients.size()) >= m_limits.connections) {
                refuse(socket);
                continue;
            }
            m_clients.emplace(socket, Client());
            // Qt reads no more than this from the kernel: a flood stays in the client's queue.
            socket->setReadBufferSize(m_limits.requestBytes + 1);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { receive(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
            // One deadline from accept to the end of the answer, however slowly the client drips.
            QTimer::singleShot(m_limits.timeout, socket, [socket] { socket->abort(); });
            if (socket->bytesAvailable() > 0)
                receive(socket);
        }
    }

    void refuse(QTcpSocket *socket)
    {
        // Not counted: it only gets its answer, and a short deadline bounds how many linger.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        QTimer::singleShot(std::min(m_limits.timeout, std::chrono::milliseconds(1000)), socket,
                           [socket] { socket->abort(); });
        answer(socket, httpResponse(503, {}, {}));
    }

    // Writes the whole answer, then ends the sending side only and keeps reading until the client
    // closes (or the deadline): closing while the client's bytes are unread would reset the
    // connection and could destroy the answer before the client reads it.
    static void answer(QTcpSocket *socket, const QByteArray &response)
    {
        // From now on everything read is dropped at once, so the read buffer needs no bound.
        socket->setReadBufferSize(0);
        socket->write(response);
        const auto halfClose = [socket] {
            if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState &&
                !socket->property("halfClosed").toBool()) {
                socket->setProperty("halfClosed", true);
                socket->flush();
                ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, halfClose);
        socket->flush();
        halfClose();
    }

    void receive(QTcpSocket *socket)
    {
        const auto it = m_clients.find(socket);
        if (it == m_clients.end())
            return;
        Client &client = it->second;
        if (client.answered) { // whatever else comes is dropped
            socket->readAll();
            return;
        }
        client.received += socket->read(m_limits.requestBytes - client.received.size());
        const HttpRequestHead head = parseHttpRequest(client.received, m_limits.requestBytes);
        if (head.verdict == HttpVerdict::Incomplete)
            return;
        client.answered = true;
        client.received = QByteArray();
        const int status = httpStatus(head.verdict);
        answer(socket, status == 200 ? httpResponse(200, kMetricsContentType,
                                                    renderMetricsPage(*m_unit.snapshot(), m_version,
                                                                      m_now ? m_now() : QDateTime()))
                                     : httpResponse(status, {}, {}));
        socket->readAll();
    }

    void forget(QTcpSocket *socket)
    {
        m_clients.erase(socket);
        socket->deleteLater();
    }

    UnitState &m_unit;
    const MetricsServer::Limits m_limits;
    const QString m_version;
    const std::function<QDateTime()> m_now;
    QTcpServer m_server;
    struct Client
    {
        QByteArray received; // the request head read so far
        bool answered = false;
    };
    std::map<QTcpSocket *, Client> m_clients;
};

} // namespace

class MetricsServer::Thread : public QThread
{
public:
    Thread(UnitState &unit, ListenAddress where, Limits limits, QString version)
        : m_unit(unit), m_where(std::move(where)), m_limits(limits), m_version(std::move(version))
    {
        setObjectName(QStringLiteral("metrics"));
    }

    std::future<StartResult> result() { return m_result.get_future(); }
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

protected:
    void run() override
    {
        // Everything the server owns lives and dies on this thread.
        Endpoint endpoint(m_unit, m_limits, m_version, m_now);
        const StartResult started = endpoint.listen(m_where);
        m_result.set_value(started);
        if (started.ok)
            exec();
    }

private:
    UnitState &m_unit;
    const ListenAddress m_where;
    const Limits m_limits;
    const QString m_version;
    std::function<QDateTime()> m_now; // set before the thread starts
    std::promise<StartResult> m_result;
};

MetricsServer::MetricsServer(UnitState &unit, ListenAddress where,
                             std::function<void(const QString &)> message, Limits limits, QString version)
    : m_thread(std::make_unique<Thread>(unit, where, limits, version.isEmpty() ? defaultVersion() : version)),
      m_message(std::move(message)), m_where(std::move(where))
{
}

MetricsServer::~MetricsServer()
{
    m_thread->quit();
    m_thread->wait();
}

bool MetricsServer::start()
{
    if (m_tried) // one attempt: the thread runs once
        return m_port != 0;
    m_tried = true;
    std::future<StartResult> result = m_thread->result();
    m_thread->start();
    // Listening is immediate (no name lookup): the wait is bounded by the bind.
    const StartResult started = result.get();
    const QString where =
        m_where.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(m_where.host) : m_where.host;
    if (!started.ok) {
        m_thread->wait();
        if (m_message)
            m_message(QStringLiteral("Метрики Prometheus: не удалось открыть %1:%2: %3")
                          .arg(where)
                          .arg(m_where.port)
                          .arg(started.error));
        return false;
    }
    m_port = started.port;
    if (m_message)
        m_message(QStringLiteral("Метрики Prometheus: http://%1:%2/metrics").arg(where).arg(m_port));
    return true;
}

void MetricsServer::setClock(std::function<QDateTime()> now)
{
    if (!m_tried)
        m_thread->setClock(std::move(now));
}

quint16 MetricsServer::port() const
{
    return m_port;
}

} // namespace kestrel
