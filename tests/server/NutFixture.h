#pragma once

#include "server/NutServer.h"
#include "server/ServerSettings.h"
#include "unit/UnitState.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer stops a threaded process that forks (QProcess) at its child's first thread.
inline constexpr bool kForksAllowed = false;
#else
inline constexpr bool kForksAllowed = true;
#endif

namespace kestrel::test {

// A unit as the poll list leaves it: the replies a 230 V unit gives, online.
inline void fillConnectedUnit(UnitSnapshot &s)
{
    s.link = LinkPhase::Connected;
    s.portName = QStringLiteral("COM2");
    s.device = QStringLiteral("/dev/pts/7");
    s.model = QStringLiteral("Smart 700");
    s.generation = 3;
    s.firmware = QStringLiteral("GWD");
    const auto set = [&](char c, const char *raw) {
        s.replies[c] = UnitReading{QString::fromLatin1(raw), {}, {}};
    };
    set('c', "UPS_IDEN");
    set('m', "11/29/96");
    set('n', "WS9643050926");
    set('x', "05/14/21");
    set('B', "27.87");
    set('L', "231.8");
    set('O', "229.6");
    set('l', "208");
    set('u', "253");
    set('s', "H");
    set('C', "036.0");
    set('F', "50.00");
    set('P', "009.1");
    set('f', "100.0");
    set('j', "0042:");
    set('Q', "08");
    set('V', "GWD");
    s.selfTestResult = QStringLiteral("OK");
}

// Settings of a server on loopback, any free port, with a primary user and a reader.
inline ServerSettings loopbackSettings()
{
    ServerSettings s;
    s.nutListen = ListenAddress{QStringLiteral("127.0.0.1"), 0};
    s.users.push_back(ServerUser{QStringLiteral("monuser"), QStringLiteral("secret"), true});
    s.users.push_back(ServerUser{QStringLiteral("reader"), QStringLiteral("look"), false});
    return s;
}

// A blocking client for tests: one line out, one line back. The server runs on its own thread,
// so the test thread may wait on the socket.
class LineClient
{
public:
    explicit LineClient(quint16 port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        m_connected = m_socket.waitForConnected(10'000);
    }

    bool connected() const { return m_connected; }
    QTcpSocket &socket() { return m_socket; }

    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(10'000);
    }

    // The next line without its LF; empty when none came within `ms` or the server closed.
    QByteArray readLine(int ms = 10'000)
    {
        QDeadlineTimer deadline(ms);
        while (!m_socket.canReadLine()) {
            if (m_socket.state() != QAbstractSocket::ConnectedState && m_socket.bytesAvailable() == 0)
                return {};
            if (!m_socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
                break;
        }
        if (!m_socket.canReadLine())
            return {};
        QByteArray line = m_socket.readLine();
        line.chop(1);
        return line;
    }

    QByteArray ask(const QByteArray &request)
    {
        send(request + '\n');
        return readLine();
    }

    // True once the server has closed the connection (within `ms`).
    bool closedByServer(int ms = 10'000)
    {
        QDeadlineTimer deadline(ms);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            m_socket.waitForReadyRead(50);
            m_socket.readAll();
        }
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

private:
    QTcpSocket m_socket;
    bool m_connected = false;
};

// Debian keeps upsmon in /lib/nut and puts a wrapper script in /usr/sbin; empty when absent.
inline QString findUpsmon()
{
    for (const char *path : {"/lib/nut/upsmon", "/usr/lib/nut/upsmon"}) {
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    }
    return QStandardPaths::findExecutable(QStringLiteral("upsmon"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

// A stock upsmon watching `ups@127.0.0.1:port` as primary (user monuser, password `password`),
// polling every second, in the foreground as the current user. Its SHUTDOWNCMD touches a file.
// upsmon refuses to start while another one runs, so the tests that run it take turns (a lock
// file shared by every test program).
class UpsmonPrimary
{
public:
    UpsmonPrimary(const QString &program, const QString &ups, quint16 port, const QString &password)
    {
        m_turn = ::open(
            QFile::encodeName(QDir::temp().filePath(QStringLiteral("kestrel-tests-upsmon.lock"))).constData(),
            O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_turn < 0 || ::flock(m_turn, LOCK_EX) != 0 || !m_dir.isValid())
            return;
        QFile conf(m_dir.filePath(QStringLiteral("upsmon.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return;
        conf.write(QStringLiteral("MONITOR %1@127.0.0.1:%2 1 monuser %3 primary\n"
                                  "MINSUPPLIES 1\n"
                                  "SHUTDOWNCMD \"/usr/bin/touch %4\"\n"
                                  "POLLFREQ 1\n"
                                  "POLLFREQALERT 1\n"
                                  "HOSTSYNC 2\n"
                                  "DEADTIME 15\n"
                                  "FINALDELAY 0\n"
                                  "POWERDOWNFLAG %5\n")
                       .arg(ups)
                       .arg(port)
                       .arg(password, shutdownFlag(), m_dir.filePath(QStringLiteral("killpower")))
                       .toUtf8());
        conf.close();
        conf.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NUT_CONFPATH"), m_dir.path());
        env.insert(QStringLiteral("NUT_STATEPATH"), m_dir.path());
        env.insert(QStringLiteral("NUT_ALTPIDPATH"), m_dir.path());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("upsmon.log")));
        // Foreground with debugging, one process as the current user.
        m_process.start(program, {QStringLiteral("-D"), QStringLiteral("-p")});
        m_started = m_process.waitForStarted(10'000);
    }
    ~UpsmonPrimary()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        if (m_turn >= 0)
            ::close(m_turn); // the next test's turn
    }
    UpsmonPrimary(const UpsmonPrimary &) = delete;
    UpsmonPrimary &operator=(const UpsmonPrimary &) = delete;

    bool started() const { return m_started; }
    QString shutdownFlag() const { return m_dir.filePath(QStringLiteral("shutdown-ran")); }
    bool shutdownRan() const { return QFile::exists(shutdownFlag()); }
    // The end of its log, for a failure message.
    std::string log() const
    {
        QFile f(m_dir.filePath(QStringLiteral("upsmon.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().right(4000).toStdString() : std::string();
    }

private:
    int m_turn = -1; // the lock file, held while this upsmon runs
    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_started = false;
};

// Waits (without spinning) until `done` holds or `ms` pass.
inline bool waitUntil(const std::function<bool()> &done, int ms = 10'000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace kestrel::test
