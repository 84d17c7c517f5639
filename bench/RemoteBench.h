#pragma once

// What the benches of requests over the network share: a free port, the working folder that
// points the window at the simulated unit with a NUT server on, and the report of the times.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace kestrel::bench {

inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// comports.ini with the unit on COM1, and server.ini with one user "admin" holding `rights`.
inline bool writeRemoteFolder(const QString &dir, const QString &device, quint16 port,
                              const QByteArray &rights)
{
    QFile ini(QDir(dir).filePath(QStringLiteral("comports.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    ini.write(QStringLiteral("COM1=%1\nCOM2=/dev/kestrel-bench-missing\n").arg(device).toUtf8());
    QFile server(QDir(dir).filePath(QStringLiteral("server.ini")));
    if (!server.open(QIODevice::WriteOnly))
        return false;
    server.write("[nut]\nlisten = 127.0.0.1:" + QByteArray::number(port) +
                 "\n[user admin]\npassword = bench-pw\n" + rights + '\n');
    return server.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

inline void reportTimes(const char *what, std::vector<double> ms, double goal)
{
    if (ms.empty()) {
        std::printf("  %-44s NOT MEASURED\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("  %-44s median %6.1f ms, max %6.1f ms over %zu%s\n", what, median, ms.back(), ms.size(),
                goal > 0 ? (ms.back() < goal ? "  (goal met)" : "  MISSED") : "");
}

} // namespace kestrel::bench
