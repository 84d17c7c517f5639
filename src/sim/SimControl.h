#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrel::sim {

class SimulatedUps;

// The simulated unit's control interface: a local (Unix) stream socket that takes one request a
// line ("mains off", "output", see ControlLine.h) and answers each with one line. Off unless
// asked for; the socket is made for its owner alone. At most kMaxClients at a time, each line at
// most kControlLineMax bytes (a longer one ends the connection), and a client silent for
// kIdleTime is dropped. A thread of its own serves it.
class SimControl
{
public:
    static constexpr int kMaxClients = 4;
    static constexpr std::chrono::seconds kIdleTime{30};

    explicit SimControl(SimulatedUps &ups);
    ~SimControl(); // stops and removes the socket
    SimControl(const SimControl &) = delete;
    SimControl &operator=(const SimControl &) = delete;

    // Listens at `path`. A socket left there by an earlier run is replaced; any other file is
    // not. False with `error` set when it cannot.
    bool listen(const QString &path, QString *error);
    void stop();

    // The answer to one request line (without its LF), also without a socket.
    QByteArray answer(QByteArrayView line);

private:
    struct Client
    {
        int fd = -1;
        QByteArray pending; // received, no LF yet
        std::chrono::steady_clock::time_point lastHeard;
    };

    void run();
    // False when the client is to be dropped.
    bool serve(Client &client);

    SimulatedUps &m_ups;
    std::mutex m_lifecycleMutex; // guards listen() and stop() against each other
    QString m_path;
    int m_listenFd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::thread m_thread;
    std::vector<Client> m_clients; // the serving thread's own
};

} // namespace kestrel::sim
