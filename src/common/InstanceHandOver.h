#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <chrono>

namespace kestrel::files {

// The local socket name of the Kestrel that holds `folder`: short and fixed for the folder
// (whatever path led to it) and the user.
QString handOverName(const QString &folder);

// The running Kestrel's side of a second start on its folder: the second asks, this one shows
// its window. It asks nothing of a window itself; whoever has one connects showRequested.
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
// a refused connection is tried again until then).
bool askRunningInstanceToShow(const QString &folder, std::chrono::milliseconds within);

} // namespace kestrel::files
