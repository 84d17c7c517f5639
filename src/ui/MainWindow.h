#pragma once

#include "display/DisplayHost.h"
#include "protocol/SearchView.h"
#include "ui/Form1Layout.h"

#include <QLocale>
#include <QMainWindow>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace kestrel {

class Clock;
class DayGridModel;
class EditSession;
class DayHistory;
class FileWriter;
class ActionRunner;
class CalibrationActions;
class LinkBridge;
class LinkThread;
class LinkWatch;
class MessageLog;
class PageChange;
class StatusTests;
class Terminal;
class PortSearch;
class ReplyDisplay;
class SettingsFile;
class TSThread;
namespace ui {
class HistoryPage;
class TrayIcon;
} // namespace ui

// The program's only window. It owns the link thread (and through it the serial components),
// the polling loop, the records and the display. The GUI thread never waits for the UPS: the
// search, the first pass and every poll step run on the link thread, which hands results over
// with queued calls.
class TForm1 : public QMainWindow, private SearchView, private DisplayHost
{
    Q_OBJECT

public:
    // Files are read and written in `workDir`; times come from `clock`.
    TForm1(const Clock &clock, QString workDir, QLocale locale = QLocale::system(),
           QWidget *parent = nullptr);
    ~TForm1() override;

    ui::Form1Layout ui;

    // Unit-level values other parts read.
    int Generation() const { return m_generation; }
    const QString &DayFile() const;
    TSThread &SThread() { return *m_sthread; }
    EditSession &edit() { return *m_edit; }
    DayHistory &days() { return *m_days; }
    MessageLog &messageLog() { return *m_log; }
    ui::TrayIcon &tray() { return *m_tray; }
    ui::HistoryPage &history() { return *m_history; }
    bool closed() const { return m_closed; }

    void FormCreate();
    void FormClose();
    void StartTimer();
    void HelpClick();
    void Label2Click();
    void HisButClick();
    // Another start on the same folder handed over to this window: back from the tray or the
    // task bar, in front.
    void bringToFront();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // SearchView (called on the link thread).
    void setLabel(const QString &text) override;
    void setBar(int position) override;
    void showBusyPort(const QString &portName) override;
    void showNoPermission(const QString &portName, const QString &text) override;
    void notePortUnavailable(const QString &portName, const QString &text) override;
    void showModelWarning() override;
    void setModelField(const QString &text) override;
    void setStatusText(const QString &text) override;
    void setGeneration(int generation) override;
    void showWorkingWindow() override;

    // DisplayHost (GUI thread).
    void postMessage(const QString &line) override;
    bool pollingRunning() const override;
    void PausePolling() override;
    void ResumePolling() override;
    void delayLink(std::chrono::milliseconds wait) override;
    int calibrating() const override;
    void setCalibrating(int value) override;
    int generation() const override { return m_generation; }
    int trayValue() const override;
    void setTrayText(const QString &text) override;
    void dayChanged() override;

    void onGui(std::function<void()> fn);
    // Link thread: shows the box and waits until the user has closed it (or a stop came).
    void showWarningAndWait(const QString &text);
    void createActions();
    void LoadSettings();
    void SaveSettings();
    void connectHandlers();
    QString pathOf(const QString &name) const;

    const Clock &m_clock;
    QString m_workDir;
    QLocale m_locale;
    int m_generation = 0;
    bool m_closed = false;
    // The polled reply on its way to the window: written by the link thread before it queues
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
    std::unique_ptr<SettingsFile> m_settings;
    std::unique_ptr<DayHistory> m_days;
    std::unique_ptr<LinkThread> m_link;
    std::unique_ptr<LinkBridge> m_bridge;
    std::unique_ptr<ActionRunner> m_actions;
    std::unique_ptr<TSThread> m_sthread;
    std::unique_ptr<PortSearch> m_search;
    std::unique_ptr<LinkWatch> m_watch; // a lost port and its return
    std::unique_ptr<ReplyDisplay> m_display;
    std::unique_ptr<ui::TrayIcon> m_tray;
    EditSession *m_edit = nullptr; // the edit panels of the calibration page
    // The handlers of the pages' actions (children of the window).
    StatusTests *m_statusTests = nullptr;
    CalibrationActions *m_calibration = nullptr;
    PageChange *m_pageChange = nullptr;
    Terminal *m_terminal = nullptr;
    DayGridModel *m_tabl0Model = nullptr; // another day (2 rows until one is loaded)
    DayGridModel *m_tabl1Model = nullptr; // a time range (2 rows until one is set)
    ui::HistoryPage *m_history = nullptr; // the history page's handlers (a child object)
};

} // namespace kestrel
