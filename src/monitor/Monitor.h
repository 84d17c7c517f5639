#pragma once

#include "display/DisplayHost.h"
#include "protocol/SearchView.h"
#include "server/ServerSettings.h"

#include <QLocale>
#include <QMetaObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace kestrel {

class BatteryKeeper;
class Clock;
class DayHistory;
class DelayReads;
class FileWriter;
class LinkBridge;
class LinkThread;
class LinkWatch;
class MessageLog;
class MetricsServer;
class MonitorView;
class NutServer;
class RemoteService;
class PortSearch;
class ReplyRules;
class TSThread;
class UnitState;
namespace power {
class PowerDownRecords;
}

// The monitoring itself, with or without a window: the link thread with the port search, the
// first pass and the polling, the reply rules, the message log, the day history and the unit
// model. Its view shows what it finds. Lives on the thread that created it (the GUI thread
// of the window, the main thread without one); the link thread hands results over to it.
class Monitor : private SearchView, private DisplayHost
{
public:
    // Files are read and written in `workDir`; times come from `clock`. `startTimer` starts
    // each round of the port search (single shot; the window's own timer, for its tests).
    Monitor(const Clock &clock, QString workDir, QLocale locale, MonitorView &view, QTimer &startTimer);
    ~Monitor();
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;

    // The start line of report.txt, then the day of today from its file and its journal (and
    // the servers that server.ini asks for), then the search's first round. In that order: the
    // caller sets the log's autosave in between.
    void writeStartLine();
    void startUp();
    void startSearch();

    // SIGHUP's hook: server.ini is read again and its problems are said; the NUT server takes
    // its users, name, limits and address without dropping a client, the metrics page moves to
    // a new address, a server newly asked for starts. The link is never touched.
    void reloadServers();

    // Stops taking jobs, saves the day, lets the exchange under way finish and sends "R" last;
    // then waits (bounded) until the file writer has written what it was given.
    void close();
    bool closed() const { return m_closed; }

    // A message line (time + text) for report.txt and the view.
    void postMessage(const QString &line) override;

    int generation() const override { return m_generation; }
    MessageLog &log() { return *m_log; }
    FileWriter &writer() { return *m_writer; }
    DayHistory &days() { return *m_days; }
    LinkThread &link() { return *m_link; }
    LinkBridge &bridge() { return *m_bridge; }
    TSThread &poller() { return *m_sthread; }
    ReplyRules &rules() { return *m_rules; }
    UnitState &unit() { return *m_unit; }
    // The battery passport's keeper; null before startUp().
    BatteryKeeper *battery() { return m_battery.get(); }
    DisplayHost &displayHost() { return *this; }
    // The service actions asked for over the network; the window runs them.
    RemoteService &remote() { return *m_remote; }
    const QString &workDir() const { return m_workDir; }

private:
    void runSearch();
    // The servers of server.ini in the working folder (each off unless the file opts in).
    void startServers();
    void setStatusWatch(bool on);
    void startMetrics(const ListenAddress &where);
    void startNut(ServerSettings settings);
    std::function<void(const QString &)> serverMessages();
    // The reads of the unit's delays (while a server is configured) and what they tell.
    void startDelayReads();
    // GUI thread: the unit's "X" read after it came back from its battery; a test's result code
    // (OK, BT, NG) becomes the snapshot's self-test result.
    void noteSelfTestResult(const QString &reply);
    // How long the unit keeps repeating the last test's result ("X").
    static constexpr qint64 kSelfTestResultKept = 300; // seconds
    // server.ini as it is now, its problems said.
    ServerSettings readServerSettingsAndSay();
    void onGui(std::function<void()> fn);
    void setLink(int phase);

    // SearchView (link thread): passed on to the view; the model learns the unit.
    void setLabel(const QString &text) override;
    void setBar(int position) override;
    void showBusyPort(const QString &portName) override;
    void showModelWarning() override;
    void setModelField(const QString &text) override;
    void setStatusText(const QString &text) override;
    void setGeneration(int generation) override;
    void showWorkingWindow() override;
    void showNoPermission(const QString &portName, const QString &text) override;
    void notePortUnavailable(const QString &portName, const QString &text) override;
    void setUnitPort(const QString &portName, const QString &device, const QString &firmware) override;

    // DisplayHost (the monitor's thread).
    bool pollingRunning() const override;
    void PausePolling() override;
    void ResumePolling() override;
    void delayLink(std::chrono::milliseconds wait) override;
    int calibrating() const override;
    void setCalibrating(int value) override;
    int trayValue() const override;
    void setTrayText(const QString &text) override;
    void dayChanged() override;
    void calibrationTick() override;
    void calibrationEnded() override;

    const Clock &m_clock;
    QString m_workDir;
    QLocale m_locale;
    MonitorView &m_view;
    QTimer &m_startTimer;
    QMetaObject::Connection m_startConnection;
    int m_generation = 0;
    bool m_closed = false;
    // The polled reply on its way to the view: written by the link thread before it queues
    // the call that shows it, read by that call. One is in flight at a time, since the link
    // thread waits until it has been shown, so the same buffer serves every reply.
    struct PolledReply
    {
        char command = 0;
        int index = 0;
        QByteArray reply;
    } m_polled;
    std::unique_ptr<FileWriter> m_writer; // writes the files below; outlives them
    std::unique_ptr<MessageLog> m_log;
    std::unique_ptr<DayHistory> m_days;
    std::unique_ptr<UnitState> m_unit;
    std::unique_ptr<ReplyRules> m_rules;
    std::unique_ptr<LinkThread> m_link;
    std::unique_ptr<LinkBridge> m_bridge;
    std::unique_ptr<TSThread> m_sthread;
    std::unique_ptr<PortSearch> m_search;
    std::unique_ptr<LinkWatch> m_watch; // a lost port and its return
    // The unit's delays, read beside polling while a server is configured to serve them.
    std::unique_ptr<DelayReads> m_delayReads;
    // lastport.ini and shutdown.ini, for the power-down at the end of a shutdown.
    std::unique_ptr<power::PowerDownRecords> m_powerDown;
    std::unique_ptr<BatteryKeeper> m_battery; // battery.csv and the passport, from startUp() on
    std::unique_ptr<MetricsServer> m_metrics; // /metrics, while server.ini asks for it
    std::unique_ptr<RemoteService> m_remote;  // outlives the NUT server, which asks it
    // Last, so it ends first: its calls reach the model, the log and the view through onGui.
    std::unique_ptr<NutServer> m_nut;
    std::optional<ListenAddress> m_metricsListen; // where the metrics page listens, while it does
};

} // namespace kestrel
