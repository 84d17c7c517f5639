#include "common/InstanceHandOver.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <algorithm>
#include <thread>
#include <unistd.h>

namespace kestrel::files {
namespace {

const QByteArray kShow = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("shown\n");
constexpr qint64 kLongestLine = 16;
constexpr std::chrono::milliseconds kRetryPause{50};

} // namespace

QString handOverName(const QString &folder)
{
    QString path = QFileInfo(folder).canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(QDir(folder).absolutePath());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(static_cast<qulonglong>(::getuid())) + '\0');
    hash.addData(QFile::encodeName(path));
    return QStringLiteral("kestrel-") + QString::fromLatin1(hash.result().toHex().left(16));
}

HandOverServer::HandOverServer(const QString &folder, QObject *parent)
    : QObject(parent), m_name(handOverName(folder))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &HandOverServer::answer);
}

bool HandOverServer::listen()
{
    QLocalServer::removeServer(m_name);
    return m_server.listen(m_name);
}

void HandOverServer::answer()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kLongestLine)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kLongestLine);
            if (line == kShow) {
                emit showRequested();
                socket->write(kShown);
            }
            socket->disconnectFromServer();
        });
    }
}

bool askRunningInstanceToShow(const QString &folder, std::chrono::milliseconds within)
{
    const QString name = handOverName(folder);
    const QDeadlineTimer deadline(within);
    auto left = [&] { return static_cast<int>(std::max<qint64>(0, deadline.remainingTime())); };
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(left())) {
            // Not listening yet (it takes the lock first), or a socket of a run that died.
            std::this_thread::sleep_for(kRetryPause);
            continue;
        }
        socket.write(kShow);
        socket.waitForBytesWritten(left());
        QByteArray reply;
        while (!reply.endsWith('\n') && reply.size() <= kLongestLine) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(left()))
                break;
            reply += socket.readAll();
        }
        return reply == kShown;
    }
    return false;
}

} // namespace kestrel::files
