#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <chrono>

namespace kestrel::files {

// Where the hand-over socket of the Kestrel that holds `folder` lives: a name fixed for the
// folder (whatever path led to it) and the user, in a place only that user can reach: the
// runtime folder $XDG_RUNTIME_DIR when it is set and private to the user, otherwise the
// working folder itself.
QString handOverName(const QString &folder);

// The user id at the other end of a connected local socket; -1 when it cannot be told.
qint64 peerUserId(qintptr socketDescriptor);

// The running Kestrel's side of a second start on its folder: the second asks, this one shows
// its window. It asks nothing of a window itself; whoever has one connects showRequested. Only
// a process of the same user is obeyed.
class HandOverServer : public QObject
{
    Q_OBJECT
public:
    explicit HandOverServer(const QString &folder, QObject *parent = nullptr);

    // Only while holding the folder's lock: a socket left by a run that died is removed first,
    // which would cut off a live owner's.
    bool listen();
    QString errorString() const { return m_server.errorString(); }
    QString name() const { return m_name; }

signals:
    void showRequested();

private:
    void answer();

    QString m_name;
    QLocalServer m_server;
};

// The second start's side: asks the Kestrel that holds `folder` to show its window. True once
// it has said it did; false when no answer came within `within` (it may still be starting, so
// a refused connection is tried again until then), and at once when the socket belongs to
// another user (`problem` then says so).
bool askRunningInstanceToShow(const QString &folder, std::chrono::milliseconds within,
                              QString *problem = nullptr);

} // namespace kestrel::files
