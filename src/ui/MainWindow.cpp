/*
 * Builds the main window, wires its widgets and starts the search for the unit. Calls arriving on
 * the link thread are packed into lambdas and carried to the GUI thread by the monitor's bridge,
 * so widgets and m_generation are changed there. Warnings and the switch to the working window
 * also hold the link thread until the GUI has dealt with them. Page actions share one runner, and
 * the same handlers serve requests from the network. Closing saves the settings, detaches the
 * remote executor and closes the monitor, in that order.
 */
#include "ui/MainWindow.h"

#include "battery/BatteryKeeper.h"
#include "common/Clock.h"
#include "common/FilePlaces.h"
#include "common/Waits.h"
#include "display/ReplyRules.h"
#include "monitor/LinkBridge.h"
#include "monitor/Monitor.h"
#include "commands/RemoteService.h"
#include "monitor/UserAction.h"
#include "notify/DesktopNotifier.h"
#include "notify/NotificationsSetting.h"
#include "protocol/ModelTable.h"
#include "protocol/PollLoop.h"
#include "protocol/PortProblemTexts.h"
#include "records/DayGrid.h"
#include "records/DayGridModel.h"
#include "records/DayHistory.h"
#include "records/MessageLog.h"
#include "records/Settings.h"
#include "ui/BatteryPage.h"
#include "ui/ClickShield.h"
#include "ui/HistoryPage.h"
#include "ui/MessageBoxes.h"
#include "ui/ReplyDisplay.h"
#include "ui/StatusFrame.h"
#include "ui/TrayIcon.h"
#include "ui/actions/CalibrationActions.h"
#include "ui/actions/PageChange.h"
#include "ui/actions/RemoteActions.h"
#include "ui/actions/StatusTests.h"
#include "ui/actions/Terminal.h"
#include "ui/edit/EditSession.h"
#include "ui/edit/ParameterEditController.h"
#include "ui/edit/RegisterEditController.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <cstdio>

namespace kestrel {
namespace {

// A QTableView ignores a width for a column its model does not have, so this must run after the
// model has its columns.
void setupGrid(QTableView *view)
{
    for (int c = 0; c < kDayColumns; ++c)
        view->setColumnWidth(c, kDayColumnWidths[c]);
}

} // namespace

// The order matters: the settings, display and notifier take parts of the monitor, the actions
// take the display, and the history page takes the two grid models that FormCreate makes.
TForm1::TForm1(const Clock &clock, QString workDir, QLocale locale, QWidget *parent)
    : QMainWindow(parent), m_clock(clock), m_workDir(std::move(workDir)), m_locale(std::move(locale))
{
    ui.setupUi(this);
    m_tray = std::make_unique<ui::TrayIcon>(this, ui);
    m_monitor =
        std::make_unique<Monitor>(m_clock, m_workDir, m_locale, static_cast<MonitorView &>(*this), *ui.Start);
    // Read here at the start; saved through the monitor's writer, so closing never waits for the disk.
    m_settings = std::make_unique<SettingsFile>(pathOf(QStringLiteral("kestrel.ini")), &m_monitor->writer());
    m_display = std::make_unique<ReplyDisplay>(ui, m_monitor->rules(), m_monitor->displayHost(), m_locale);
    // Desktop notifications: the window's only (never without one). A desktop without a
    // notification service is said once, on standard error; the message list stays the unit's.
    m_notifier = std::make_unique<DesktopNotifier>(m_monitor->unit(), m_clock, [](const QString &text) {
        std::fprintf(stderr, "kestrel: %s\n", qPrintable(text));
    });
    const bool notify =
        NotificationsSetting::load(pathOf(QString::fromLatin1(NotificationsSetting::kFileName)));
    // Set before connectHandlers connects the item, so loading the choice does not write it back
    // to disk; the notifier therefore has to be told directly.
    ui.Notifications->setChecked(notify);
    m_notifier->setEnabled(notify);

    connectHandlers();
    FormCreate();
    createActions();
    m_history =
        new ui::HistoryPage(ui, days(), *m_tabl0Model, *m_tabl1Model, m_clock, m_locale, m_workDir, this);
    connectBatteryPage();
    // A zero timer fires from the event loop, so the warm-up runs only after construction is over.
    QTimer::singleShot(0, this, &TForm1::warmUpWorkingWindow);
}

TForm1::~TForm1()
{
    // A window destroyed without a close event still saves its settings and closes the monitor
    // here.
    if (!closed())
        FormClose();
    // m_remoteActions is declared after m_monitor and so is destroyed before it; the remote
    // service must not keep a pointer to it. FormClose clears the pointer too, but is skipped when
    // the monitor is closed already.
    m_monitor->remote().setExecutor(nullptr);
}

// The window keeps no flag of its own: the monitor's state decides.
bool TForm1::closed() const
{
    return m_monitor->closed();
}

TSThread &TForm1::SThread()
{
    return m_monitor->poller();
}

DayHistory &TForm1::days()
{
    return m_monitor->days();
}

MessageLog &TForm1::messageLog()
{
    return m_monitor->log();
}

QString TForm1::pathOf(const QString &name) const
{
    return QDir(m_workDir).filePath(name);
}

const QString &TForm1::DayFile() const
{
    return m_monitor->days().dayFile();
}

void TForm1::connectHandlers()
{
    connect(ui.Help, &QPushButton::clicked, this, &TForm1::HelpClick);
    connect(ui.HisBut, &QPushButton::clicked, this, &TForm1::HisButClick);
    connect(ui.Auto, &QCheckBox::toggled, this, [this](bool on) { messageLog().setAutoSave(on); });
    connect(m_tray.get(), &ui::TrayIcon::exitRequested, this, &QWidget::close);
    connect(ui.Notifications, &QAction::toggled, this, [this](bool on) {
        m_notifier->setEnabled(on);
        // The path and the state are captured by value, so the posted job does not reach into the
        // window when it runs.
        m_monitor->writer().post([path = pathOf(QString::fromLatin1(NotificationsSetting::kFileName)), on] {
            NotificationsSetting::save(path, on);
        });
    });
    // eventFilter turns a mouse release on this label into Label2Click.
    ui.Label2->installEventFilter(this);
}

void TForm1::connectBatteryPage()
{
    BatteryKeeper *battery = m_monitor->battery();
    // Without a battery keeper there is nothing to follow, and the page keeps its initial look.
    if (battery == nullptr)
        return;
    ui.BatterySheet->setLocale(m_locale);
    // The signal below reports later changes, so the present passport is shown once by hand.
    ui.BatterySheet->showPassport(battery->passport());
    connect(battery, &BatteryKeeper::passportChanged, ui.BatterySheet, &ui::BatteryPage::showPassport);
    // The message went to the list and the log already; the desktop hears it too.
    connect(battery, &BatteryKeeper::forecastDue, this, [this](const QString &text) {
        m_notifier->announce(QStringLiteral("Замена батареи — ") +
                                 NoticePlanner::unitName(*m_monitor->unit().snapshot()),
                             text);
    });
}

// Makes the runner first, then the objects that hold a reference to it. Those given `this` as
// parent are deleted by Qt with the window, which is why the two edit controllers and the click
// shield need no member.
void TForm1::createActions()
{
    ActionServices services{m_monitor->bridge(),
                            SThread(),
                            m_clock,
                            m_locale,
                            messageLog(),
                            [this](const QString &line) { ui.Errors->appendPlainText(line); },
                            [this](QString &text) { m_display->CheckAlerts(text); },
                            [this](const QString &text) { ui::openWarning(this, text, {}); }};
    m_actions = std::make_unique<ActionRunner>(std::move(services));
    m_statusTests = new StatusTests(ui, *m_actions, this);
    m_calibration = new CalibrationActions(ui, *m_actions, SThread(), this);
    // The generation is passed as a function because the link thread can report it after this
    // point; a plain number would stay at its present value.
    m_pageChange = new PageChange(
        ui, *m_actions, [this] { return m_generation; }, this);
    m_terminal = new Terminal(ui, *m_actions, this);
    m_edit = new EditSession(
        ui, *m_display, *m_actions, [this] { return m_generation; }, this);
    new ParameterEditController(*m_edit, this);
    new RegisterEditController(*m_edit, this);
    new ui::ClickShield({ui.PCancel, ui.Pizm1, ui.PIzm2, ui.PIzm3}, this);
    // Takes references to the page handlers, so it comes after them. The executor is set last,
    // when everything a network request may use exists.
    m_remoteActions = std::make_unique<RemoteActions>(ui, SThread(), m_monitor->unit(), *m_actions,
                                                      *m_statusTests, *m_calibration, *m_edit);
    m_monitor->remote().setExecutor(m_remoteActions.get());
}

// Settings are read before the monitor starts up, and the search starts last, because its results
// are drawn in widgets prepared here.
void TForm1::FormCreate()
{
    // The day table and its grids.
    ui.tabl->setModel(&days().model());
    setupGrid(ui.tabl);
    // The start line goes to the log whatever the saved autosave state: it is read next.
    messageLog().setAutoSave(ui.Auto->isChecked());
    m_monitor->writeStartLine();
    LoadSettings();
    m_monitor->startUp();
    ui.name->setDate(m_clock.now().date());
    setupGrid(ui.tabl); // the model has its columns now
    // The other day and the time range: the day table's header row and widths.
    for (auto [view, model] : {std::pair{ui.tabl1, &m_tabl1Model}, std::pair{ui.tabl0, &m_tabl0Model}}) {
        *model = new DayGridModel(this);
        (*model)->grid().resize(kDayColumns, 2);
        setDayHeaders((*model)->grid());
        (*model)->reset();
        view->setModel(*model);
        // Widths come after setModel, as the view has no columns before it.
        setupGrid(view);
    }
    ui.Page->setCurrentIndex(0);
    // The palette is a copy: the new colour takes effect only when it is set back on the bar.
    QPalette barPalette = ui.Bar->palette();
    barPalette.setColor(QPalette::Highlight, QColor(0, 128, 0));
    ui.Bar->setPalette(barPalette);
    m_monitor->startSearch();
}

void TForm1::LoadSettings()
{
    SettingsValues present;
    present.autoSave = ui.Auto->isChecked();
    present.trayValue = m_tray->trayValue();
    const SettingsValues v = m_settings->load(present);
    ui.Auto->setChecked(v.autoSave);
    // The box emits toggled only when its state changes, so the log is set directly and does not
    // depend on that signal.
    messageLog().setAutoSave(v.autoSave);
    m_tray->setTrayValue(v.trayValue);
    m_tray->setHint(ui::TrayIcon::hintFor(v.trayValue));
}

void TForm1::SaveSettings()
{
    SettingsValues v;
    v.autoSave = ui.Auto->isChecked();
    v.trayValue = m_tray->trayValue();
    m_settings->save(v);
}

// Reached from closeEvent and again from the destructor; the check turns the later call into a
// no-op once the monitor reports itself closed.
void TForm1::FormClose()
{
    if (closed())
        return;
    // Comes first because the settings are saved through the monitor's writer, so they must be
    // handed over before the monitor closes.
    SaveSettings();
    m_monitor->remote().setExecutor(nullptr); // nothing more is started from the network
    m_monitor->close();
}

// Closing cannot be refused: the event is accepted on every path, after the settings have been
// handed over.
void TForm1::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true ends the event here, so the label itself does not see the release. The button
    // is not checked, so a release of any mouse button counts.
    if (watched == ui.Label2 && event->type() == QEvent::MouseButtonRelease) {
        Label2Click();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::bringToFront()
{
    // Restored through the tray's own item when it holds the window, so its menu follows.
    if (ui.N8->property("Tag").toInt() == 0) {
        m_tray->N8Click();
        return;
    }
    // showNormal also undoes a maximized state, so it is kept for a minimized window; show leaves
    // the state as it is.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void TForm1::HelpClick()
{
    // The candidate places come from the program's folder and the work folder. The lambda accepts
    // a path only if it is a file, so a folder of the same name does not count.
    const QString page =
        files::findHelpPage(files::helpPlaces(QCoreApplication::applicationDirPath(), m_workDir),
                            [](const QString &path) { return QFileInfo(path).isFile(); });
    if (page.isEmpty()) {
        ui::openWarning(this, QStringLiteral("Не найден файл справки help/index.html."), {});
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

void TForm1::Label2Click()
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(ui::Form1Layout::kWebAddress)));
}

void TForm1::HisButClick()
{
    // The report is taken from the work folder and opened by the program the desktop associates
    // with text files.
    QDesktopServices::openUrl(QUrl::fromLocalFile(pathOf(QStringLiteral("report.txt"))));
}

// The working window's first paint loads its fonts from disk and shapes its texts for the first
// time: some 10 ms of work. Painted once off screen behind the search's splash, it is done before
// the unit is found, and showing the unit does not stall the window.
void TForm1::warmUpWorkingWindow()
{
    // A visible panel gets its real paint anyway, so a rehearsal would gain nothing.
    if (ui.Panel->isVisible())
        return;
    // The image has the window's size and is thrown away; only the loading that painting causes is
    // wanted.
    QImage scratch(size(), QImage::Format_RGB32);
    ui.Panel->render(&scratch);
    ui.Page->render(&scratch); // hidden in its own right: the panel's painting leaves it out
}

// --- carrying link-thread calls over to the GUI thread ---

void TForm1::onGui(std::function<void()> fn)
{
    m_monitor->bridge().onGui(std::move(fn));
}

void TForm1::setLabel(const QString &text)
{
    onGui([this, text] { ui.Label1->setText(text); });
}

void TForm1::setBar(int position)
{
    // QProgressBar ignores a value above its maximum, so the position is cut first: with a maximum
    // of 100, 103 shows as 100 instead of leaving the bar where it was.
    onGui([this, position] { ui.Bar->setValue(qMin(position, ui.Bar->maximum())); });
}

// The link thread waits in ask for `answer`, so both branches have to call it: at once when the
// monitor is closed, otherwise from the box's callback, which runs however the user closes the
// box. The value 0 carries no choice, as there is only one button.
void TForm1::showWarningAndWait(const QString &text)
{
    m_monitor->bridge().ask([this, text](LinkBridge::Answer answer) {
        if (closed()) { // a search cut short by closing asks nothing more
            answer(0);
            return;
        }
        ui::openWarning(this, text, [answer] { answer(0); });
    });
}

void TForm1::showBusyPort(const QString &portName)
{
    showWarningAndWait(busyPortText(portName));
}

// The text arrives complete, so the port's name is not needed.
void TForm1::showNoPermission(const QString &, const QString &text)
{
    showWarningAndWait(text);
}

void TForm1::notePortUnavailable(const QString &, const QString &)
{
    // The monitor has put the line in the log and the message list.
}

void TForm1::showModelWarning()
{
    showWarningAndWait(QString::fromUtf8(kModelWarningText));
}

void TForm1::setModelField(const QString &text)
{
    onGui([this, text] { ui.Frame1->LE0->setText(text); });
}

void TForm1::setStatusText(const QString &text)
{
    onGui([this, text] { ui.StatusPanel0->setText(text); });
}

// Stored through the bridge so that m_generation, a plain int, is written on the GUI thread, where
// the handlers' lambdas read it without a lock.
void TForm1::setGeneration(int generation)
{
    onGui([this, generation] { m_generation = generation; });
}

void TForm1::showWorkingWindow()
{
    // Waits, unlike the setters above, so the working pages are shown before the link thread goes
    // on. Page needs a show of its own because showing Panel does not bring it back.
    m_monitor->bridge().onGuiAndWait([this] {
        ui.Slash->hide();
        ui.Panel->show();
        ui.Page->show();
    });
}

// --- MonitorView ---

void TForm1::showMessage(const QString &line)
{
    ui.Errors->appendPlainText(line);
}

// Only draws: the rules have already recorded the reply in the model, and going through
// ShowPolledReply would make them take it twice.
void TForm1::drawPolledReply(char command)
{
    m_display->render(command, NoteWording::Polled);
}

void TForm1::calibrationTick()
{
    m_display->blinkBorder();
}

void TForm1::calibrationEnded()
{
    m_display->showCalibrationEnded();
}

int TForm1::trayValue() const
{
    return m_tray->trayValue();
}

void TForm1::setTrayText(const QString &text)
{
    m_tray->setText(text);
}

void TForm1::dayChanged()
{
    const QDate today = m_clock.now().date();
    // setDate would emit the field's change signals as if the user had picked a day; the blocker
    // keeps the field silent until the function returns.
    const QSignalBlocker block(ui.name);
    ui.name->setDate(today);
    ui.Label7->setText(QStringLiteral("данные за ") + m_locale.toString(today, QLocale::ShortFormat));
}

} // namespace kestrel
