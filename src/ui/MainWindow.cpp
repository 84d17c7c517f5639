#include "ui/MainWindow.h"

#include "common/Clock.h"
#include "common/FilePlaces.h"
#include "common/Waits.h"
#include "display/ReplyDisplay.h"
#include "link/LinkThread.h"
#include "link/PortMap.h"
#include "protocol/LinkWatch.h"
#include "protocol/ModelTable.h"
#include "protocol/PollLoop.h"
#include "protocol/PortSearch.h"
#include "records/DayGrid.h"
#include "records/DayGridModel.h"
#include "records/DayHistory.h"
#include "records/MessageLog.h"
#include "records/Settings.h"
#include "ui/ClickShield.h"
#include "ui/HistoryPage.h"
#include "ui/LinkBridge.h"
#include "ui/MessageBoxes.h"
#include "ui/StatusFrame.h"
#include "ui/TrayIcon.h"
#include "ui/actions/CalibrationActions.h"
#include "ui/actions/PageChange.h"
#include "ui/actions/StatusTests.h"
#include "ui/actions/Terminal.h"
#include "ui/actions/UserAction.h"
#include "ui/edit/EditSession.h"
#include "ui/edit/ParameterEditController.h"
#include "ui/edit/RegisterEditController.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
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

namespace kestrel {
namespace {

constexpr auto kShutdownWait = std::chrono::seconds(5);

void setupGrid(QTableView *view)
{
    for (int c = 0; c < kDayColumns; ++c)
        view->setColumnWidth(c, kDayColumnWidths[c]);
}

} // namespace

TForm1::TForm1(const Clock &clock, QString workDir, QLocale locale, QWidget *parent)
    : QMainWindow(parent), m_clock(clock), m_workDir(std::move(workDir)), m_locale(std::move(locale))
{
    ui.setupUi(this);
    m_writer = std::make_unique<FileWriter>();
    m_log = std::make_unique<MessageLog>(pathOf(QStringLiteral("report.txt")), m_writer.get());
    m_settings = std::make_unique<SettingsFile>(pathOf(QStringLiteral("kestrel.ini")), m_writer.get());
    m_days = std::make_unique<DayHistory>(m_workDir, m_clock, m_writer.get());
    m_tray = std::make_unique<ui::TrayIcon>(this, ui);
    m_display =
        std::make_unique<ReplyDisplay>(ui, static_cast<DisplayHost &>(*this), *m_days, m_clock, m_locale);

    // The serial components exist with the window: the link thread makes them and their
    // timers open the ports.
    m_link = std::make_unique<LinkThread>();
    m_bridge = std::make_unique<LinkBridge>(*m_link);
    m_sthread = std::make_unique<TSThread>(*m_link, m_clock, m_locale);
    auto map =
        std::make_shared<const PortMap>(PortMap::fromFile(pathOf(QString::fromLatin1(PortMap::kFileName))));
    m_search = std::make_unique<PortSearch>(*m_link, *m_sthread, static_cast<SearchView &>(*this), map);
    m_watch = std::make_unique<LinkWatch>(*m_link, *m_sthread, static_cast<SearchView &>(*this), m_clock,
                                          m_locale, [this](const QString &line) {
                                              m_log->WriteReport(line);
                                              onGui([this, line] { ui.Errors->appendPlainText(line); });
                                          });
    m_search->setLinkWatch(m_watch.get());
    m_link->start();
    m_link->post([this] { m_search->createPorts(); });

    connectHandlers();
    FormCreate();
    createActions();
    m_history =
        new ui::HistoryPage(ui, *m_days, *m_tabl0Model, *m_tabl1Model, m_clock, m_locale, m_workDir, this);
}

TForm1::~TForm1()
{
    if (!m_closed)
        FormClose();
}

QString TForm1::pathOf(const QString &name) const
{
    return QDir(m_workDir).filePath(name);
}

const QString &TForm1::DayFile() const
{
    return m_days->dayFile();
}

void TForm1::connectHandlers()
{
    connect(ui.Start, &QTimer::timeout, this, &TForm1::StartTimer);
    connect(ui.Help, &QPushButton::clicked, this, &TForm1::HelpClick);
    connect(ui.HisBut, &QPushButton::clicked, this, &TForm1::HisButClick);
    connect(ui.Auto, &QCheckBox::toggled, this, [this](bool on) { m_log->setAutoSave(on); });
    connect(m_tray.get(), &ui::TrayIcon::exitRequested, this, &QWidget::close);
    ui.Label2->installEventFilter(this);

    // Polled replies are shown here; the link thread waits until each one has been.
    m_sthread->setHandOff([this](char command, int index, const QByteArray &reply) {
        m_polled.command = command;
        m_polled.index = index;
        m_polled.reply = reply;
        onGui([this] {
            // A reply that comes in while the window closes is not stored: the day has been
            // saved for the last time already.
            if (!m_closed)
                m_display->ShowPolledReply(m_polled.command, m_polled.index, m_polled.reply);
            m_sthread->replyShown();
        });
    });
    // Alerts found between replies: the log is written on the link thread (its appends are
    // serialised), the message list on the GUI thread.
    m_sthread->setAlertPost([this](const QString &line) {
        m_log->WriteReport(line);
        onGui([this, line] { ui.Errors->appendPlainText(line); });
    });
}

void TForm1::createActions()
{
    ActionServices services{*m_bridge,
                            *m_sthread,
                            m_clock,
                            m_locale,
                            *m_log,
                            [this](const QString &line) { ui.Errors->appendPlainText(line); },
                            [this](QString &text) { m_display->CheckAlerts(text); },
                            [this](const QString &text) { ui::openWarning(this, text, {}); }};
    m_actions = std::make_unique<ActionRunner>(std::move(services));
    m_statusTests = new StatusTests(ui, *m_actions, this);
    m_calibration = new CalibrationActions(ui, *m_actions, *m_sthread, this);
    m_pageChange = new PageChange(
        ui, *m_actions, [this] { return m_generation; }, this);
    m_terminal = new Terminal(ui, *m_actions, this);
    m_edit = new EditSession(
        ui, *m_display, *m_actions, [this] { return m_generation; }, this);
    new ParameterEditController(*m_edit, this);
    new RegisterEditController(*m_edit, this);
    new ui::ClickShield({ui.PCancel, ui.Pizm1, ui.PIzm2, ui.PIzm3}, this);
}

void TForm1::FormCreate()
{
    // The day table and its grids.
    ui.tabl->setModel(&m_days->model());
    setupGrid(ui.tabl);
    // The start line goes to the log whatever the saved autosave state: it is read next.
    m_log->setAutoSave(ui.Auto->isChecked());
    m_log->WriteReport(startLine(m_clock.now(), m_locale));
    LoadSettings();
    const QString dayMessage = m_days->startUp();
    ui.name->setDate(m_clock.now().date());
    setupGrid(ui.tabl); // the model has its columns now
    // The other day and the time range: the day table's header row and widths.
    for (auto [view, model] : {std::pair{ui.tabl1, &m_tabl1Model}, std::pair{ui.tabl0, &m_tabl0Model}}) {
        *model = new DayGridModel(this);
        (*model)->grid().resize(kDayColumns, 2);
        setDayHeaders((*model)->grid());
        (*model)->reset();
        view->setModel(*model);
        setupGrid(view);
    }
    ui.Page->setCurrentIndex(0);
    QPalette barPalette = ui.Bar->palette();
    barPalette.setColor(QPalette::Highlight, QColor(0, 128, 0));
    ui.Bar->setPalette(barPalette);
    if (!dayMessage.isEmpty())
        postMessage(messageLine(m_clock.now(), QStringLiteral(" ") + dayMessage, m_locale));
    ui.Start->setInterval(1);
    ui.Start->start();
}

void TForm1::LoadSettings()
{
    SettingsValues present;
    present.autoSave = ui.Auto->isChecked();
    present.trayValue = m_tray->trayValue();
    const SettingsValues v = m_settings->load(present);
    ui.Auto->setChecked(v.autoSave);
    m_log->setAutoSave(v.autoSave);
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

void TForm1::StartTimer()
{
    ui.Start->stop();
    const bool firstRun = ui.Start->interval() == 1;
    m_link->post([this, firstRun] {
        const bool found = m_search->run(firstRun);
        if (!found && !linkStopping()) {
            onGui([this] {
                if (m_closed)
                    return;
                ui.Start->setInterval(static_cast<int>(waits::SearchRetry.count()));
                ui.Start->start();
            });
        }
    });
}

void TForm1::FormClose()
{
    if (m_closed)
        return;
    m_closed = true;
    ui.Start->stop();
    SaveSettings();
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

void TForm1::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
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
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void TForm1::HelpClick()
{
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
    QDesktopServices::openUrl(QUrl::fromLocalFile(pathOf(QStringLiteral("report.txt"))));
}

// --- carrying link-thread calls over to the GUI thread ---

void TForm1::onGui(std::function<void()> fn)
{
    m_bridge->onGui(std::move(fn));
}

void TForm1::setLabel(const QString &text)
{
    onGui([this, text] { ui.Label1->setText(text); });
}

void TForm1::setBar(int position)
{
    onGui([this, position] { ui.Bar->setValue(qMin(position, ui.Bar->maximum())); });
}

void TForm1::showWarningAndWait(const QString &text)
{
    m_bridge->ask([this, text](LinkBridge::Answer answer) {
        if (m_closed) { // a search cut short by closing asks nothing more
            answer(0);
            return;
        }
        ui::openWarning(this, text, [answer] { answer(0); });
    });
}

void TForm1::showBusyPort(const QString &portName)
{
    showWarningAndWait(
        QStringLiteral("Kestrel обнаружила, что порт %1 занят другой программой. Закройте её для "
                       "освобождения порта.")
            .arg(portName));
}

void TForm1::showNoPermission(const QString &, const QString &text)
{
    showWarningAndWait(text);
}

void TForm1::notePortUnavailable(const QString &, const QString &text)
{
    const QString line = messageLine(m_clock.now(), text, m_locale);
    onGui([this, line] { postMessage(line); });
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

void TForm1::setGeneration(int generation)
{
    onGui([this, generation] { m_generation = generation; });
}

void TForm1::showWorkingWindow()
{
    m_bridge->onGuiAndWait([this] {
        ui.Slash->hide();
        ui.Panel->show();
        ui.Page->show();
    });
}

// --- DisplayHost ---

void TForm1::postMessage(const QString &line)
{
    ui.Errors->appendPlainText(line);
    m_log->WriteReport(line);
}

bool TForm1::pollingRunning() const
{
    return m_sthread->Polling == 1;
}

void TForm1::PausePolling()
{
    m_sthread->PausePolling();
}

void TForm1::ResumePolling()
{
    m_sthread->ResumePolling();
}

void TForm1::delayLink(std::chrono::milliseconds wait)
{
    m_sthread->delayNextStep(wait);
}

int TForm1::calibrating() const
{
    return m_sthread->Calibrating;
}

void TForm1::setCalibrating(int value)
{
    m_sthread->Calibrating = value;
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
    const QSignalBlocker block(ui.name);
    ui.name->setDate(today);
    ui.Label7->setText(QStringLiteral("данные за ") + m_locale.toString(today, QLocale::ShortFormat));
}

} // namespace kestrel
