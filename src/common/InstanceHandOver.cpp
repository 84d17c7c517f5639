/*
 * Lets a second start ask the instance already running on the same folder to show its window, over
 * a local socket. Both sides derive the socket's name from the folder and the user id, and each
 * checks the other end's user before it goes on. One line is asked and one answered. The asker
 * blocks its thread until its deadline, while the server works from Qt signals and needs an event
 * loop.
 */
#include "common/InstanceHandOver.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrel::files {
namespace {

const QByteArray kShow = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("shown\n");
// Room for either message: the longer, kShown, has 6 bytes with its line end. Both sides give up
// on a peer that sends more than this without ending the line.
constexpr qint64 kLongestLine = 16;
// A refused connection fails at once, so without the pause the asker would spin; with it, a limit
// of 1000 ms allows about 20 tries.
constexpr std::chrono::milliseconds kRetryPause{50};

// $XDG_RUNTIME_DIR when it is what it promises: a folder of this user that nobody else may
// enter. Empty otherwise.
QString privateRuntimeFolder()
{
    const QByteArray dir = qgetenv("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !dir.startsWith('/'))
        return {};
    struct stat st
    {
    };
    // stat follows links, so the folder itself is judged: mode 0700 passes, 0750 does not.
    if (::stat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return {};
    return QFile::decodeName(dir);
}

} // namespace

QString handOverName(const QString &folder)
{
    // canonicalFilePath resolves links but is empty for a folder that does not exist; the cleaned
    // absolute path then stands in, with links unresolved.
    QString path = QFileInfo(folder).canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(QDir(folder).absolutePath());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(static_cast<qulonglong>(::geteuid())) + '\0');
    hash.addData(QFile::encodeName(path));
    QString place = privateRuntimeFolder();
    if (place.isEmpty())
        place = path;
    return place + QStringLiteral("/kestrel-") + QString::fromLatin1(hash.result().toHex().left(16));
}

qint64 peerUserId(qintptr socketDescriptor)
{
#if defined(SO_PEERCRED)
    struct ucred credentials
    {
    };
    socklen_t size = sizeof credentials;
    if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return -1;
    // The id is unsigned and widened to 64 bits, so no user id can equal the -1 of a failure.
    return credentials.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(static_cast<int>(socketDescriptor), &uid, &gid) != 0)
        return -1;
    return uid;
#endif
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
    // One signal may stand for several waiting connections, so the loop takes them until none is
    // left.
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The socket's mode keeps others out; root is not kept out by a mode, so the peer's user
        // is checked too.
        const qint64 peer = peerUserId(socket->socketDescriptor());
        if (peer != static_cast<qint64>(::geteuid())) {
            qWarning().noquote() << "Kestrel: запрос показать окно от пользователя" << peer << "отклонён";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A line may arrive in pieces: "sh" waits for the next readyRead, while 17 bytes
            // without a line end drop the connection.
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

bool askRunningInstanceToShow(const QString &folder, std::chrono::milliseconds within, QString *problem)
{
    const QString name = handOverName(folder);
    const QDeadlineTimer deadline(within);
    // Qt's wait calls take a negative time as no limit, hence the floor of 0.
    auto left = [&] { return static_cast<int>(std::max<qint64>(0, deadline.remainingTime())); };
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(left())) {
            // Not listening yet (it takes the lock first), or a socket of a run that died.
            std::this_thread::sleep_for(kRetryPause);
            continue;
        }
        // Whoever listens under the name must be this user's Kestrel: a socket another user
        // put there is no hand-over, whatever it answers.
        const qint64 owner = peerUserId(socket.socketDescriptor());
        if (owner != static_cast<qint64>(::geteuid())) {
            if (problem)
                *problem = QStringLiteral("the hand-over socket %1 belongs to user %2, not to this one")
                               .arg(name)
                               .arg(owner);
            return false;
        }
        socket.write(kShow);
        socket.waitForBytesWritten(left());
        QByteArray reply;
        while (!reply.endsWith('\n') && reply.size() <= kLongestLine) {
            // Bytes already buffered would raise no new readyRead, so they are read before any
            // waiting.
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(left()))
                break;
            reply += socket.readAll();
        }
        if (reply != kShown && problem)
            *problem = QStringLiteral("the running Kestrel did not say it shows its window");
        // Once connected there is no second try: a wrong, cut off or late answer gives false.
        return reply == kShown;
    }
    if (problem)
        *problem = QStringLiteral("nobody answered on %1").arg(name);
    return false;
}

} // namespace kestrel::files
