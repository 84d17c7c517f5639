#pragma once

#include "monitor/MonitorView.h"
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
class DesktopNotifier;
class EditSession;
class DayHistory;
class ActionRunner;
class CalibrationActions;
class Monitor;
class MessageLog;
class PageChange;
class RemoteActions;
class StatusTests;
class Terminal;
class ReplyDisplay;
class SettingsFile;
class TSThread;
namespace ui {
class HistoryPage;
class TrayIcon;
} // namespace ui

// The program's only window: the monitor's view and the pages' handlers. The monitor owns the
// link thread (and through it the serial components), the polling loop, the records and the
// unit model. The GUI thread never waits for the UPS: the search, the first pass and every
// poll step run on the link thread, which hands results over with queued calls.
class TForm1 : public QMainWindow, private MonitorView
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
    TSThread &SThread();
    EditSession &edit() { return *m_edit; }
    DayHistory &days();
    MessageLog &messageLog();
    Monitor &monitor() { return *m_monitor; }
    ui::TrayIcon &tray() { return *m_tray; }
    ui::HistoryPage &history() { return *m_history; }
    bool closed() const;

    void FormCreate();
    void FormClose();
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

    // The rest of MonitorView (GUI thread).
    void showMessage(const QString &line) override;
    void drawPolledReply(char command) override;
    int trayValue() const override;
    void setTrayText(const QString &text) override;
    void dayChanged() override;
    void calibrationTick() override;
    void calibrationEnded() override;

    void onGui(std::function<void()> fn);
    void warmUpWorkingWindow();
    // Link thread: shows the box and waits until the user has closed it (or a stop came).
    void showWarningAndWait(const QString &text);
    void createActions();
    // The battery page follows the monitor's battery keeper; its forecast notice reaches the desktop.
    void connectBatteryPage();
    void LoadSettings();
    void SaveSettings();
    void connectHandlers();
    QString pathOf(const QString &name) const;

    const Clock &m_clock;
    QString m_workDir;
    QLocale m_locale;
    int m_generation = 0;
    std::unique_ptr<Monitor> m_monitor;
    std::unique_ptr<SettingsFile> m_settings;    // saves through the monitor's file writer
    std::unique_ptr<DesktopNotifier> m_notifier; // reads the monitor's model: goes first
    std::unique_ptr<ActionRunner> m_actions;
    std::unique_ptr<ReplyDisplay> m_display;
    std::unique_ptr<ui::TrayIcon> m_tray;
    EditSession *m_edit = nullptr; // the edit panels of the calibration page
    // The handlers of the pages' actions (children of the window).
    StatusTests *m_statusTests = nullptr;
    CalibrationActions *m_calibration = nullptr;
    PageChange *m_pageChange = nullptr;
    Terminal *m_terminal = nullptr;
    std::unique_ptr<RemoteActions> m_remoteActions; // the actions asked for over the network
    DayGridModel *m_tabl0Model = nullptr;           // another day (2 rows until one is loaded)
    DayGridModel *m_tabl1Model = nullptr;           // a time range (2 rows until one is set)
    ui::HistoryPage *m_history = nullptr;           // the history page's handlers (a child object)
};

} // namespace kestrel
