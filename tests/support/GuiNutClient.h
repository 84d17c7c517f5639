#pragma once

// A NUT client for window tests, and what they look at on the line.
#include "support/GuiWait.h"
#include "support/WorkingWindow.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace kestrel::test {

// A loopback port free a moment ago (the window's server.ini must be given a number).
inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A NUT client driven from the GUI thread: it waits with the window's events running.
class GuiLineClient
{
public:
    explicit GuiLineClient(quint16 port)
    {
        using namespace std::chrono_literals;
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        waitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 10s);
    }
    QByteArray ask(const QByteArray &line)
    {
        m_socket.write(line + '\n');
        return readLine();
    }
    QByteArray readLine()
    {
        using namespace std::chrono_literals;
        if (!waitFor([&] { return m_socket.canReadLine(); }, 10s))
            return {};
        return m_socket.readLine().trimmed();
    }
    // The outcome of an action accepted with "OK TRACKING <id>", once it is no longer PENDING
    // (empty when it stays pending for 15 s).
    QByteArray outcome(const QByteArray &accepted)
    {
        using namespace std::chrono_literals;
        QByteArray tracked;
        const bool ended = waitFor(
            [&] {
                tracked = ask("GET TRACKING " + accepted.mid(12));
                return tracked != "PENDING";
            },
            15s);
        return ended ? tracked : QByteArray();
    }

private:
    QTcpSocket m_socket;
};

// What the window sent to the unit from its `from`-th byte on.
inline QByteArray hostText(const WorkingWindow &w, std::size_t from)
{
    QByteArray out;
    const auto bytes = w.hostBytes();
    for (std::size_t i = from; i < bytes.size(); ++i)
        out.append(static_cast<char>(bytes[i].byte));
    return out;
}

} // namespace kestrel::test
