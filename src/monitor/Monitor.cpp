#include "monitor/Monitor.h"

#include "battery/BatteryKeeper.h"
#include "common/Clock.h"
#include "common/Cp1251.h"
#include "common/Waits.h"
#include "display/ReplyRules.h"
#include "link/LinkThread.h"
#include "link/PortMap.h"
#include "monitor/DelayReads.h"
#include "monitor/LinkBridge.h"
#include "monitor/MonitorView.h"
#include "commands/RemoteService.h"
#include "power/PowerDownRecords.h"
#include "protocol/CommandExchange.h"
#include "protocol/EepromChoices.h"
#include "protocol/LinkWatch.h"
#include "protocol/PollLoop.h"
#include "protocol/PortSearch.h"
#include "records/DayHistory.h"
#include "records/FileWriter.h"
#include "records/MessageLog.h"
#include "server/MetricsServer.h"
#include "server/NutServer.h"
#include "server/ServerSettings.h"
#include "unit/UnitState.h"

#include <QDebug>
#include <QDir>
#include <QTimer>

namespace kestrel {
namespace {

constexpr auto kShutdownWait = std::chrono::seconds(5);

} // namespace

Monitor::Monitor(const Clock &clock, QString workDir, QLocale locale, MonitorView &view, QTimer &startTimer)
    : m_clock(clock), m_workDir(std::move(workDir)), m_locale(std::move(locale)), m_view(view),
      m_startTimer(startTimer)
{
    const QDir dir(m_workDir);
    m_writer = std::make_unique<FileWriter>();
    m_log = std::make_unique<MessageLog>(dir.filePath(QStringLiteral("report.txt")), m_writer.get());
    m_days = std::make_unique<DayHistory>(m_workDir, m_clock, m_writer.get());
    m_unit = std::make_unique<UnitState>();
    m_rules =
        std::make_unique<ReplyRules>(static_cast<DisplayHost &>(*this), *m_days, m_clock, m_locale, *m_unit);

    // The serial components exist with the monitor: the link thread makes them and their
    // timers open the ports.
    m_link = std::make_unique<LinkThread>();
    m_bridge = std::make_unique<LinkBridge>(*m_link);
    m_sthread = std::make_unique<TSThread>(*m_link, m_clock, m_locale);
    auto map = std::make_shared<const PortMap>(
        PortMap::fromFile(dir.filePath(QString::fromLatin1(PortMap::kFileName))));
    m_search = std::make_unique<PortSearch>(*m_link, *m_sthread, static_cast<SearchView &>(*this), map);
    m_watch =
        std::make_unique<LinkWatch>(*m_link, *m_sthread, static_cast<SearchView &>(*this), m_clock, m_locale,
                                    [this](const QString &line) {
                                        // Posted on the link thread right after the watch
                                        // changed its mind: lost, or back.
                                        const bool lost = m_watch->lost();
                                        m_log->WriteReport(line);
                                        onGui([this, line, lost] {
                                            setLink(lost ? int(LinkPhase::Lost) : int(LinkPhase::Connected));
                                            m_view.showMessage(line);
                                        });
                                    });
    m_search->setLinkWatch(m_watch.get());
    m_powerDown = std::make_unique<power::PowerDownRecords>(m_workDir, m_writer.get());
    m_remote = std::make_unique<RemoteService>(
        [this](std::function<void()> fn) { onGui(std::move(fn)); },
        [this](const QString &text) {
            if (!m_closed)
                postMessage(messageLine(m_clock.now(), QStringLiteral(" ") + text, m_locale));
        });
    m_link->start();
    m_link->post([this] { m_search->createPorts(); });

    m_startConnection = QObject::connect(&m_startTimer, &QTimer::timeout, [this] { runSearch(); });

    // Polled replies are taken here; the link thread waits until each one has been.
    m_sthread->setHandOff([this](char command, int index, const QByteArray &reply) {
        m_polled.command = command;
        m_polled.index = index;
        m_polled.reply = reply;
        onGui([this] {
            // A reply that comes in while closing is not stored: the day has been saved for
            // the last time already.
            if (!m_closed) {
                m_rules->polledReply(m_polled.command, m_polled.index, m_polled.reply);
                m_view.drawPolledReply(m_polled.command);
            }
            m_sthread->replyShown();
        });
    });
    // Alerts found between replies: the log is written on the link thread (its appends are
    // serialised), the view is told on the monitor's thread.
    m_sthread->setAlertPost([this](const QString &line) {
        m_log->WriteReport(line);
        onGui([this, line] { m_view.showMessage(line); });
    });
    // ... and each of them counted in the model, like the alerts inside replies.
    m_sthread->setAlertsSeen([this](const QByteArray &alerts) {
        onGui([this, alerts] {
            m_unit->update([&](UnitSnapshot &s) {
                for (const char alert : alerts)
                    s.noteAlert(alert);
                s.calibrating = m_sthread->Calibrating;
            });
        });
    });
    // The status read while polling pauses reaches the model only; the window shows nothing of it.
    m_sthread->setStatusHandOff([this](const QByteArray &reply) {
        onGui([this, reply] {
            if (!m_closed)
                m_rules->statusRead(reply);
        });
    });
}

Monitor::~Monitor()
{
    QObject::disconnect(m_startConnection);
    if (!m_closed)
        close();
}

void Monitor::writeStartLine()
{
    m_log->WriteReport(startLine(m_clock.now(), m_locale));
}

void Monitor::startUp()
{
    const QString dayMessage = m_days->startUp();
    if (!dayMessage.isEmpty())
        postMessage(messageLine(m_clock.now(), QStringLiteral(" ") + dayMessage, m_locale));
    m_powerDown->load();
    m_battery = std::make_unique<BatteryKeeper>(
        *m_unit, *m_days, *m_writer, m_clock, m_workDir, [this](const QString &text) {
            if (!m_closed)
                postMessage(messageLine(m_clock.now(), QStringLiteral(" ") + text, m_locale));
        });
    m_battery->start();
    startServers();
}

ServerSettings Monitor::readServerSettingsAndSay()
{
    ServerSettings settings =
        readServerSettings(QDir(m_workDir).filePath(QString::fromLatin1(ServerSettings::kFileName)));
    for (const QString &problem : settings.problems)
        postMessage(messageLine(m_clock.now(), QStringLiteral(" ") + problem, m_locale));
    return settings;
}

void Monitor::reloadServers()
{
    if (m_closed)
        return;
    ServerSettings settings = readServerSettingsAndSay();
    m_unit->update([&settings](UnitSnapshot &s) { s.manufacturer = settings.manufacturer; });
    if (!m_delayReads && (settings.nutListen || settings.metricsListen))
        startDelayReads();
    // The NUT server keeps its clients, logged in or not, and the link is never touched.
    if (m_nut)
        m_nut->reload(settings);
    else if (settings.nutListen)
        startNut(settings);
    // The metrics page holds no sessions: it starts anew when its address changed.
    if (m_metricsListen != settings.metricsListen) {
        m_metrics.reset();
        m_metricsListen.reset();
        if (settings.metricsListen)
            startMetrics(*settings.metricsListen);
    }
    setStatusWatch(m_metrics || m_nut);
    postMessage(messageLine(m_clock.now(),
                            QStringLiteral(" server.ini прочитан заново, серверы работают с новыми "
                                           "настройками; клиенты и связь с ИБП сохранены"),
                            m_locale));
}

void Monitor::startServers()
{
    ServerSettings settings = readServerSettingsAndSay();
    m_unit->update([&settings](UnitSnapshot &s) { s.manufacturer = settings.manufacturer; });
    // Without a server nobody asks for the delays: the line keeps the bytes it has without one.
    if (settings.nutListen || settings.metricsListen)
        startDelayReads();
    // The Prometheus endpoint, off while server.ini has no [metrics] listen.
    if (settings.metricsListen)
        startMetrics(*settings.metricsListen);
    // The NUT server, off while server.ini has no [nut] listen.
    if (settings.nutListen)
        startNut(std::move(settings));
    // A server that serves the unit keeps its status current while service work pauses polling.
    // Without one, the line carries the actions' bytes alone.
    setStatusWatch(m_metrics || m_nut);
}

void Monitor::setStatusWatch(bool on)
{
    // The watch's period and idle work belong to the link thread, which reads them while it
    // waits: they change there, between two of its steps, as every job does.
    m_link->post([this, on] { m_sthread->setStatusWatch(on); });
}

std::function<void(const QString &)> Monitor::serverMessages()
{
    // The servers call from their own threads; the model, the log and the view belong to this one.
    return [this](const QString &text) {
        onGui([this, text] {
            if (!m_closed)
                postMessage(messageLine(m_clock.now(), QStringLiteral(" ") + text, m_locale));
        });
    };
}

void Monitor::startMetrics(const ListenAddress &where)
{
    m_metrics = std::make_unique<MetricsServer>(*m_unit, where, serverMessages());
    // What the servers tell ages by the clock the model's times come from.
    m_metrics->setClock([&clock = m_clock] { return clock.now(); });
    if (m_metrics->start())
        m_metricsListen = where;
    else
        m_metrics.reset();
}

void Monitor::startNut(ServerSettings settings)
{
    m_nut = std::make_unique<NutServer>(*m_unit, std::move(settings), serverMessages(), [this] {
        onGui([this] {
            m_unit->update([](UnitSnapshot &s) { s.forcedShutdown = true; });
            m_powerDown->forcedShutdown(m_clock.now());
        });
    });
    m_nut->setClock([&clock = m_clock] { return clock.now(); });
    m_nut->setRemote(m_remote.get());
    if (!m_nut->start())
        m_nut.reset();
}

void Monitor::startDelayReads()
{
    m_delayReads = std::make_unique<DelayReads>(
        *m_link, *m_sthread, *m_unit, [this](char command, const QByteArray &reply) {
            m_unit->countExchange(reply != absentReply());
            const bool afterBattery = command == 'X' && m_delayReads->takeReadAfterBattery();
            onGui([this, command, reply, afterBattery] {
                if (m_closed || reply == absentReply())
                    return;
                if (command == kEepromChoicesQuery) {
                    // Kept as it came: its "#" marks the list, not an alert.
                    const QString raw = fromCp1251(reply);
                    m_unit->update([&](UnitSnapshot &s) {
                        s.replies[command] = UnitReading{raw, raw, m_clock.now(), reply.startsWith('#')};
                    });
                    return;
                }
                const QString text = m_rules->editReply(command, fromCp1251(reply));
                if (command == 'X' && afterBattery)
                    noteSelfTestResult(fromCp1251(reply));
                bool number = false;
                const int seconds = text.trimmed().toInt(&number);
                if (command == 'p' && number) {
                    if (const QString warning = m_powerDown->graceDelayRead(seconds); !warning.isEmpty())
                        postMessage(messageLine(m_clock.now(), warning, m_locale));
                }
            });
        });
}

void Monitor::noteSelfTestResult(const QString &reply)
{
    // "NO": no test in the last five minutes (a plain power failure). A result the unit still
    // repeats from the same test is not a new one.
    const QString code = reply.trimmed();
    if (code != QStringLiteral("OK") && code != QStringLiteral("BT") && code != QStringLiteral("NG"))
        return;
    const QDateTime now = m_clock.now();
    m_unit->update([&](UnitSnapshot &s) {
        if (s.selfTestResult == code && s.selfTestAt.isValid() &&
            s.selfTestAt.secsTo(now) < kSelfTestResultKept)
            return;
        s.selfTestResult = code;
        s.selfTestAt = now;
    });
}

void Monitor::startSearch()
{
    m_startTimer.setInterval(1);
    m_startTimer.start();
}

void Monitor::runSearch()
{
    m_startTimer.stop();
    const bool firstRun = m_startTimer.interval() == 1;
    m_link->post([this, firstRun] {
        const bool found = m_search->run(firstRun);
        if (!found && !linkStopping()) {
            onGui([this] {
                if (m_closed)
                    return;
                m_startTimer.setInterval(static_cast<int>(waits::SearchRetry.count()));
                m_startTimer.start();
                m_view.searchFailed();
            });
        }
    });
}

void Monitor::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_nut.reset(); // no more clients
    m_startTimer.stop();
    m_metrics.reset();
    if (m_battery)
        m_battery->close(); // a discharge under way is recorded before the writer finishes
    m_days->save();
    // The exchange under way finishes (1.3 s at most), queued jobs are dropped, then "R" goes out last.
    m_link->shutdown(
        [this] {
            m_search->sayGoodbye();
            m_search->destroyPorts();
        },
        kShutdownWait);
    // The files handed to the writer (the day, the settings, the last log lines) are written.
    if (const QString failed = m_days->finishWrites(kShutdownWait); !failed.isEmpty())
        qWarning().noquote() << "Kestrel:" << failed;
}

void Monitor::onGui(std::function<void()> fn)
{
    m_bridge->onGui(std::move(fn));
}

void Monitor::setLink(int phase)
{
    const QDateTime now = m_clock.now();
    m_unit->update([&](UnitSnapshot &s) {
        if (s.link != LinkPhase(phase))
            s.linkSince = now;
        // What the unit said before a loss is past: after the return it is read again.
        if (LinkPhase(phase) == LinkPhase::Lost && s.link != LinkPhase::Lost)
            s.staleBefore = now;
        s.link = LinkPhase(phase);
    });
}

void Monitor::postMessage(const QString &line)
{
    m_log->WriteReport(line);
    m_view.showMessage(line);
}

// --- SearchView: the link thread's calls, passed on ---

void Monitor::setLabel(const QString &text)
{
    m_view.setLabel(text);
}

void Monitor::setBar(int position)
{
    m_view.setBar(position);
}

void Monitor::showBusyPort(const QString &portName)
{
    m_view.showBusyPort(portName);
}

void Monitor::showModelWarning()
{
    m_view.showModelWarning();
}

void Monitor::setModelField(const QString &text)
{
    onGui([this, text] { m_unit->update([&](UnitSnapshot &s) { s.model = text; }); });
    m_view.setModelField(text);
}

void Monitor::setStatusText(const QString &text)
{
    m_view.setStatusText(text);
}

void Monitor::setGeneration(int generation)
{
    onGui([this, generation] {
        m_generation = generation;
        m_unit->update([&](UnitSnapshot &s) { s.generation = generation; });
    });
    m_view.setGeneration(generation);
}

void Monitor::showWorkingWindow()
{
    onGui([this] { setLink(int(LinkPhase::Connected)); });
    m_view.showWorkingWindow();
}

void Monitor::showNoPermission(const QString &portName, const QString &text)
{
    m_view.showNoPermission(portName, text);
}

void Monitor::notePortUnavailable(const QString &portName, const QString &text)
{
    const QString line = messageLine(m_clock.now(), text, m_locale);
    onGui([this, line] { postMessage(line); });
    m_view.notePortUnavailable(portName, text);
}

void Monitor::setUnitPort(const QString &portName, const QString &device, const QString &firmware)
{
    onGui([this, portName, device, firmware] {
        m_unit->update([&](UnitSnapshot &s) {
            s.portName = portName;
            s.device = device;
            s.firmware = firmware;
        });
        m_powerDown->unitFound({portName, device});
    });
    if (m_delayReads)
        m_delayReads->unitFound();
    m_view.setUnitPort(portName, device, firmware);
}

// --- DisplayHost ---

bool Monitor::pollingRunning() const
{
    return m_sthread->Polling == 1;
}

void Monitor::PausePolling()
{
    m_sthread->PausePolling();
}

void Monitor::ResumePolling()
{
    m_sthread->ResumePolling();
}

void Monitor::delayLink(std::chrono::milliseconds wait)
{
    m_sthread->delayNextStep(wait);
}

int Monitor::calibrating() const
{
    return m_sthread->Calibrating;
}

void Monitor::setCalibrating(int value)
{
    m_sthread->Calibrating = value;
}

int Monitor::trayValue() const
{
    return m_view.trayValue();
}

void Monitor::setTrayText(const QString &text)
{
    m_view.setTrayText(text);
}

void Monitor::dayChanged()
{
    m_view.dayChanged();
}

void Monitor::calibrationTick()
{
    m_view.calibrationTick();
}

void Monitor::calibrationEnded()
{
    setCalibrating(0);
    m_unit->update([](UnitSnapshot &s) {
        s.calibrating = 0;
        ++s.calibrationsFinished;
    });
    m_view.calibrationEnded();
}

} // namespace kestrel
