#pragma once

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

namespace kestrel {

class UnitState;
struct UnitSnapshot;

// The line the service manager shows for the service (`systemctl status`): the unit, its port,
// its status words and its charge, or where the search stands.
QString serviceStatusLine(const UnitSnapshot &unit);

// What the service tells its manager (systemd) about itself: READY=1 once the working folder is
// locked and the servers listen, STATUS= whenever its line changes, and WATCHDOG=1 only while
// the link thread makes progress. How the words travel is handed in (sd_notify in the service,
// a list in tests), so this file links no systemd library. Lives on the monitor's thread.
class ServiceNotifier
{
public:
    using Clock = std::chrono::steady_clock;
    using Send = std::function<void(const QByteArray &state)>;
    using Say = std::function<void(const QString &text)>;
    using Progress = std::function<Clock::time_point()>;

    // `watchdog`: the manager's time limit between two pings (WatchdogSec); zero: no watchdog.
    // `lastProgress`: when the link thread last made progress.
    ServiceNotifier(UnitState &unit, Send send, Say say, std::chrono::microseconds watchdog,
                    Progress lastProgress);
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier &) = delete;
    ServiceNotifier &operator=(const ServiceNotifier &) = delete;

    // READY=1 with the first status line; the watchdog's turns start.
    void ready();
    // STOPPING=1: closing has begun; no more pings.
    void stopping();

    // One turn of the watchdog at `now`: a ping while the link made progress within the
    // window, and one message when the pings stop and one when they come back.
    void watchdogTurn(Clock::time_point now);

    // How recent the link's progress must be for a ping: a third of the watchdog's limit, at
    // most 10 s (so 10 s for WatchdogSec=30).
    static std::chrono::milliseconds progressWindow(std::chrono::microseconds watchdog);
    // How often the watchdog takes its turn: a quarter of the limit.
    static std::chrono::milliseconds turnInterval(std::chrono::microseconds watchdog);

private:
    void statusChanged(const UnitSnapshot &unit);

    UnitState &m_unit;
    Send m_send;
    Say m_say;
    std::chrono::microseconds m_watchdog;
    Progress m_lastProgress;
    int m_subscription = 0;
    bool m_ready = false;
    bool m_stopping = false;
    bool m_pingsHeld = false; // the last turn sent no ping
    Clock::time_point m_readyAt;
    QString m_status; // the line the manager has
    QTimer m_timer;
};

} // namespace kestrel
