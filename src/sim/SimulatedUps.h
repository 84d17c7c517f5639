#pragma once

#include "sim/PseudoTerminal.h"
#include "sim/SimTypes.h"
#include "sim/UnitModel.h"

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace kestrel::sim {

// A Smart-protocol unit on a pseudo-terminal. A worker thread reads the host's bytes
// from the master side and writes the answers, alerts and scripted faults back at
// their due times. Every public function may be called from any thread while the
// worker runs.
class SimulatedUps
{
public:
    explicit SimulatedUps(SimOptions options = {});
    ~SimulatedUps(); // stops cleanly
    SimulatedUps(const SimulatedUps &) = delete;
    SimulatedUps &operator=(const SimulatedUps &) = delete;

    bool start(); // create the pty, set the slave raw, start the worker thread
    void stop();
    QString devicePath() const; // slave path, e.g. /dev/pts/7

    void setReply(char command, QByteArray reply); // override what a query command answers
    QByteArray reply(char command) const;          // current answer of a query command
    void sendUnsolicited(QByteArray bytes, int afterMs = 0);
    void appendToNextReply(QByteArray bytes); // sent right after the next reply's CR LF, same write
    // The next `times` replies to `command` begin `ms` later than the reply delay says (a unit
    // busy with something else).
    void holdBackReply(char command, int ms, int times = 1);
    void setFault(Fault fault);
    void pullCable(); // the device disappears, the far end sees hang-up

    QByteArray received() const;         // every byte received from the host, in order
    std::vector<LoggedByte> log() const; // every byte both ways, time-stamped
    void clearLog();
    bool waitForReceived(int count, int timeoutMs) const; // until at least `count` bytes received in total
    bool calibrating() const;
    bool programmingMode() const;

    // The mains at the unit's input, and its output (see UnitModel).
    void setMains(bool on);
    bool mains() const;
    OutputState output() const;
    std::vector<OutputChange> outputChanges() const;
    // Waits until the output has changed `count` times in all; false when the time ran out.
    bool waitForOutputChanges(std::size_t count, int timeoutMs) const;
    void setCommandAnswer(char command, CommandAnswer answer);

    // Called on the worker thread for every byte logged, with the state locked: it
    // must not call back into this object. For the tool's byte trace.
    void setByteObserver(std::function<void(const LoggedByte &)> observer);
    // The same for every change of the output.
    void setOutputObserver(std::function<void(const OutputChange &)> observer);

private:
    struct Scheduled
    {
        SimClock::time_point due;
        QByteArray bytes;
        // Quiet time the line keeps before these bytes, counted from when the bytes before
        // them actually left (a late write must not shorten a scripted pause).
        std::chrono::milliseconds gap{0};
    };

    void run(int masterFd);
    void receive(const char *data, qsizetype size, SimClock::time_point now);
    void answer(QByteArray text, SimClock::time_point now, std::chrono::milliseconds later);
    void releaseDueBytes(SimClock::time_point now);
    void enqueue(const QByteArray &bytes, SimClock::time_point earliest,
                 std::chrono::milliseconds gap = std::chrono::milliseconds(0));
    bool flushDueOutput(int masterFd, SimClock::time_point now);
    int pollTimeoutMs(SimClock::time_point now, bool writable) const;
    QByteArray randomPrintable(qsizetype count);
    void record(bool fromHost, unsigned char byte, SimClock::time_point when);
    void wakeWorker();

    const SimOptions m_options;

    // Guards the worker thread and the pty: start, stop and pullCable run one at a time.
    mutable std::mutex m_lifecycleMutex;
    std::thread m_worker;
    PseudoTerminal m_pty;

    // Wakes the worker from poll() when new work is scheduled; created once, never changes.
    int m_wakeRead = -1;
    int m_wakeWrite = -1;

    // Guards every member below; m_receivedGrew is signalled when m_received grows or the
    // output changes.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_receivedGrew;
    bool m_stopRequested = false;
    QString m_devicePath;
    UnitModel m_model;
    Fault m_fault = Fault::None;
    std::vector<Scheduled> m_unsolicited;   // bytes the test asked for, sorted by due time
    std::deque<Scheduled> m_output;         // bytes for the line, in sending order
    SimClock::time_point m_lineFreeAt;      // when the next byte may start on the line
    SimClock::time_point m_nextStreamChunk; // EndlessStream: when it adds more bytes
    QByteArray m_appendToNextReply;
    struct HeldBack
    {
        std::chrono::milliseconds by{0};
        int times = 0;
    };
    std::map<char, HeldBack> m_heldBack; // by command
    QByteArray m_received;
    std::vector<LoggedByte> m_log;
    std::mt19937 m_random{2400};
    std::function<void(const LoggedByte &)> m_observer;
    std::function<void(const OutputChange &)> m_outputObserver;
    std::size_t m_outputChangesSeen = 0; // told to the output observer
};

} // namespace kestrel::sim
