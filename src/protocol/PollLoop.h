#pragma once

#include "link/SerialDevice.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace kestrel {

class Clock;
class LinkThread;
class TComportDriverThread;

// The polling cycle: the link thread's background work once the UPS is found. Each step
// sleeps 50 ms, drains and scans unasked input, sends the next command of the poll list and
// hands the reply to the GUI thread, waiting until it has been shown. While the window shows
// it, the step already sleeps and drains for the next one, unless a job, a pause or a stop
// calls. User actions are jobs of the same thread, so they never meet a poll exchange in
// progress.
class TSThread
{
public:
    // Shows a reply on the GUI thread; must end, there, with replyShown().
    using HandOff = std::function<void(char command, int index, const QByteArray &reply)>;
    using Post = std::function<void(const QString &line)>;

    TSThread(LinkThread &link, const Clock &clock, QLocale locale);

    // Link thread only (the search's first pass and DetectModel use them too).
    QByteArray Commands;
    int CommandCount = 29;
    QByteArray Reply;
    int Index = 0;

    std::atomic<int> Polling{0};     // 1 while polling runs
    std::atomic<int> Calibrating{0}; // 1 while a calibration runs (GUI thread)

    void setPort(TComportDriverThread *port) { m_port = port; }
    TComportDriverThread *port() const { return m_port; }
    void setHandOff(HandOff handOff) { m_handOff = std::move(handOff); }
    void setAlertPost(Post post) { m_post = std::move(post); }
    // Link thread: the alert character whose message went to the alert post.
    void setAlertSeen(std::function<void(char alert)> seen) { m_seen = std::move(seen); }
    // Link thread: every alert character of the same input, in order (the log gets one
    // message for them, the unit model counts each).
    void setAlertsSeen(std::function<void(const QByteArray &alerts)> seen) { m_alertsSeen = std::move(seen); }

    // The status watch, for the servers: while polling pauses (service work), alert characters
    // are read as they come and the status ("Q") is read once nothing has gone to the unit for
    // 5 s, and every 5 s after. Off unless a server is on: then the bytes on the line are those
    // of the actions alone. Link thread only (post it as a job).
    static constexpr std::chrono::seconds kStatusReadEvery{5};
    void setStatusWatch(bool on, std::chrono::milliseconds every = kStatusReadEvery);
    bool statusWatch() const { return m_statusWatch.load(); }
    // Where a status read's reply goes (link thread; it must not wait for the GUI).
    void setStatusHandOff(std::function<void(const QByteArray &reply)> handOff)
    {
        m_statusHandOff = std::move(handOff);
    }
    // Link thread: reads the status now (one "Q" exchange) and hands the reply on.
    void readStatus();
    // Link thread: status reads so far; an action that left the unit with a parameter selected
    // selects it again when this has changed.
    std::uint64_t statusReads() const { return m_statusReads; }
    // Link thread: input that arrived unasked while polling pauses. With the status watch on,
    // its alert characters (those no late reply can have sent, see unaskedAlerts) reach the log
    // (one message) and the model (each). Off: nothing happens.
    void noteUnaskedInput(const QByteArray &text);
    // Link thread: alert characters already told apart from late replies (UnaskedAlerts),
    // reported as noteUnaskedInput does.
    void noteUnaskedAlerts(const QByteArray &alerts);

    // Starts the loop at the first command (the search calls it once, on the link thread, before
    // the window is shown: a pause the window makes from then on is never overwritten).
    void start();
    // One step; false when paused (the link thread then sleeps until woken).
    bool step();

    // On the link thread they set the flag and sleep 50 ms; on any other thread the 50 ms
    // become a delay of the link thread's next step, so the GUI never waits.
    void PausePolling();
    void ResumePolling();
    void delayNextStep(std::chrono::milliseconds wait);

    // GUI thread: the reply handed over has been shown.
    void replyShown();
    // Hands a reply over, sleeps `pause` while it is shown, then waits until it has been; false
    // when a stop cut the wait short.
    bool handOverAndWait(char command, int index, const QByteArray &reply,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(0));

private:
    void setPolling(int value);
    std::chrono::milliseconds takePendingDelay();
    void scanDrained();
    // The message of the last alert to the alert post, every alert to the model.
    void reportAlerts(const QByteArray &alerts);
    // The status watch's part of the link thread's idle work.
    bool watching() const;
    SerialDevice::SteadyClock::time_point statusReadDue() const;
    void watchIdle(bool input);
    bool statusOwedAfterPause();
    // True when the wait ran whole, so the next step's pause and drain are done.
    bool drainAhead(std::chrono::milliseconds owed,
                    std::optional<SerialDevice::SteadyClock::time_point> quietFrom);
    void waitUntilShown();

    LinkThread &m_link;
    const Clock &m_clock;
    QLocale m_locale;
    TComportDriverThread *m_port = nullptr;
    HandOff m_handOff;
    Post m_post;
    std::function<void(char)> m_seen;
    std::function<void(const QByteArray &)> m_alertsSeen;
    std::function<void(const QByteArray &)> m_statusHandOff;
    std::atomic<bool> m_statusWatch{false};
    std::chrono::milliseconds m_statusEvery{kStatusReadEvery}; // set with the watch, before polling
    // When polling was last paused (steady clock, nanoseconds since its epoch); any thread.
    std::atomic<std::int64_t> m_pausedSince{0};
    SerialDevice::SteadyClock::time_point m_lastStatusRead{}; // link thread
    SerialDevice::SteadyClock::time_point m_lastStep{};       // link thread: when a step last began
    std::uint64_t m_statusReads = 0;                          // link thread
    QByteArray m_drained;                                     // reused by every step
    // Set when the last step ended with the next one's pause and drain: the link thread's
    // count of jobs and timer events at that moment.
    std::optional<std::uint64_t> m_drainedAhead;
    QByteArray m_command = QByteArray(1, '\0'); // likewise
    std::atomic<bool> m_shown{true};
    std::atomic<bool> m_waitingForShown{false};
    std::mutex m_delayMutex; // guards m_pendingDelay
    std::chrono::milliseconds m_pendingDelay{0};
};

} // namespace kestrel
