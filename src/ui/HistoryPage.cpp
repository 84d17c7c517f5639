#include "ui/HistoryPage.h"

#include "common/Clock.h"
#include "records/DayFile.h"
#include "records/DayGrid.h"
#include "records/DayGridModel.h"
#include "records/DayHistory.h"
#include "records/HistoryRange.h"
#include "records/SpreadsheetExport.h"
#include "ui/DayChartWindow.h"
#include "ui/Form1Layout.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableView>
#include <QThread>

namespace kestrel::ui {
namespace {

const QString kNoData = QStringLiteral("Ошибка! Данных нет!");

void setDayWidths(QTableView *view)
{
    for (int c = 0; c < kDayColumns; ++c)
        view->setColumnWidth(c, kDayColumnWidths[c]);
}

// The text of a time field with the positions left empty as blanks: " 5:00:00".
QString maskText(const QLineEdit *edit)
{
    QString text = edit->displayText();
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    return text;
}

// The date a day file's name stands for: "ddmmyy", in this century.
QDate dateOfDayFile(const QString &name)
{
    return QDate(2000 + name.mid(4, 2).toInt(), name.mid(2, 2).toInt(), name.left(2).toInt());
}

} // namespace

HistoryPage::HistoryPage(Form1Layout &ui, DayHistory &days, DayGridModel &tabl0, DayGridModel &tabl1,
                         const Clock &clock, QLocale locale, QString workDir, QWidget *window)
    : QObject(window), m_ui(ui), m_days(days), m_tabl0(tabl0), m_tabl1(tabl1), m_clock(clock),
      m_locale(std::move(locale)), m_workDir(std::move(workDir)),
      m_programDir(QCoreApplication::applicationDirPath()), m_window(window)
{
    // A typed date counts once it is complete (Enter or leaving the field), not at every digit.
    m_ui.name->setKeyboardTracking(false);
    m_ui.name->setLocale(m_locale);
    m_ui.name->setDisplayFormat(m_locale.dateFormat(QLocale::ShortFormat));
    connect(m_ui.name, &QDateEdit::dateChanged, this, &HistoryPage::nameChange);
    connect(m_ui.b1, &QPushButton::clicked, this, &HistoryPage::b1Click);
    connect(m_ui.b2, &QPushButton::clicked, this, &HistoryPage::b2Click);
    connect(m_ui.SpeedButton2, &QPushButton::clicked, this, &HistoryPage::SpeedButton2Click);
    connect(m_ui.SpeedButton1, &QPushButton::clicked, this, &HistoryPage::SpeedButton1Click);
    connect(m_ui.ChartButton, &QPushButton::clicked, this, &HistoryPage::ChartButtonClick);
    connect(m_ui.Page, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == kPageIndex)
            PageEntered();
    });
    m_ui.SMask->installEventFilter(this);
    m_ui.FMask->installEventFilter(this);
    showGrids();
}

HistoryPage::~HistoryPage()
{
    // The export thread touches nothing of the window; it only has to finish its file.
    if (m_export)
        m_export->wait();
}

QTableView *HistoryPage::view(HistoryGrid grid) const
{
    switch (grid) {
    case HistoryGrid::Day:
        return m_ui.tabl0;
    case HistoryGrid::Range:
        return m_ui.tabl1;
    case HistoryGrid::Live:
        break;
    }
    return m_ui.tabl;
}

DayGridModel &HistoryPage::model(HistoryGrid grid) const
{
    switch (grid) {
    case HistoryGrid::Day:
        return m_tabl0;
    case HistoryGrid::Range:
        return m_tabl1;
    case HistoryGrid::Live:
        break;
    }
    return m_days.model();
}

// Only the grid the user sees is visible, so keyboard and screen reader never reach one
// that lies hidden behind it; the order stays the stack's.
void HistoryPage::showGrids()
{
    const auto &order = m_stack.order();
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        view(*it)->raise();
    const HistoryGrid seen = m_stack.seen();
    for (HistoryGrid grid : order)
        view(grid)->setVisible(grid == seen);
}

QString HistoryPage::pickedDayFile() const
{
    return dayFileName(m_ui.name->date());
}

QDate HistoryPage::dayOf(HistoryGrid grid) const
{
    switch (grid) {
    case HistoryGrid::Day:
        return m_dayDate;
    case HistoryGrid::Range:
        return m_rangeDate;
    case HistoryGrid::Live:
        break;
    }
    return dateOfDayFile(m_days.dayFile());
}

void HistoryPage::setLabel7(const QDate &date)
{
    m_ui.Label7->setText(QStringLiteral("данные за ") + m_locale.toString(date, QLocale::ShortFormat));
}

// The program's own changes of the picker do not run nameChange.
void HistoryPage::setPicker(const QDate &date)
{
    const QSignalBlocker block(m_ui.name);
    m_ui.name->setDate(date);
}

void HistoryPage::showBox(bool error, const QString &text, const QString &details)
{
    // Window-modal without a nested event loop: polled replies keep being shown meanwhile.
    auto *box = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::Information,
                                error ? QStringLiteral("Внимание!") : QStringLiteral("Kestrel"), text,
                                QMessageBox::Ok, m_window);
    box->setObjectName(QStringLiteral("HistoryMessage"));
    if (!details.isEmpty())
        box->setInformativeText(details);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void HistoryPage::PageEntered()
{
    m_stack.toFront(HistoryGrid::Live);
    setPicker(m_clock.now().date());
    setLabel7(m_ui.name->date());
    showGrids();
    // The rows of the present moment, where the readings arrive.
    const QModelIndex now = m_days.model().index(CurrentSlot(m_clock.now().time()), 0);
    m_ui.tabl->scrollTo(now, QAbstractItemView::PositionAtCenter);
}

void HistoryPage::nameChange()
{
    const QDate date = m_ui.name->date();
    const QString path = QDir(m_workDir).filePath(dayFileName(date));
    QString problem;
    if (QFileInfo::exists(path)) {
        DayGrid loaded;
        const LoadStatus status = LoadDay(path, loaded);
        if (status == LoadStatus::Ok || status == LoadStatus::Truncated) {
            m_tabl0.grid() = std::move(loaded);
            m_tabl0.reset();
            setDayWidths(m_ui.tabl0);
            m_dayDate = date;
            m_stack.show(HistoryGrid::Day);
            showGrids();
            setLabel7(date);
            return;
        }
        if (status != LoadStatus::Missing)
            problem = QStringLiteral("Файл %1 поврежден и не прочитан.").arg(QDir::toNativeSeparators(path));
    }
    showBox(true, kNoData, problem);
    m_stack.hide(HistoryGrid::Day);
    showGrids();
    // The picker and the label go back to the day on screen, so that a range or an export
    // taken next names the readings it holds, never the date that had none.
    const QDate onScreen = dayOf(m_stack.seen());
    setPicker(onScreen);
    setLabel7(onScreen);
}

void HistoryPage::b1Click()
{
    const RangeTime start = parseRangeTime(maskText(m_ui.SMask));
    const RangeTime end = parseRangeTime(maskText(m_ui.FMask));
    if (!start.ok || !end.ok) {
        showBox(true, start.ok ? end.error : start.error);
        return;
    }
    // Today's range comes from the live table, any other day's from the grid it was loaded
    // into, whether that is on screen or not. A day whose grid has been replaced since (its
    // range on screen, another day loaded behind it) is read again from its file.
    const QDate picked = m_ui.name->date();
    DayGrid reread;
    const DayGrid *source = &m_tabl0.grid();
    if (pickedDayFile() == m_days.dayFile()) {
        source = &m_days.grid();
    } else if (picked != m_dayDate) {
        const LoadStatus status = LoadDay(QDir(m_workDir).filePath(dayFileName(picked)), reread);
        if (status != LoadStatus::Ok && status != LoadStatus::Truncated) {
            showBox(true, kNoData);
            return;
        }
        source = &reread;
    }
    copyRange(*source, rangeRow(start.seconds), rangeRow(end.seconds), m_tabl1.grid());
    m_rangeDate = picked;
    m_tabl1.reset();
    setDayWidths(m_ui.tabl1);
    m_stack.show(HistoryGrid::Range);
    showGrids();
}

void HistoryPage::b2Click()
{
    m_stack.hide(HistoryGrid::Range);
    m_stack.toFront(pickedDayFile() != m_days.dayFile() ? HistoryGrid::Day : HistoryGrid::Live);
    showGrids();
}

void HistoryPage::SpeedButton2Click()
{
    setPicker(m_clock.now().date());
    m_stack.hide(HistoryGrid::Day);
    setLabel7(m_ui.name->date());
    showGrids();
}

bool HistoryPage::eventFilter(QObject *watched, QEvent *event)
{
    // FMaskKeyPress: Enter in either time field applies the range, also when a field is
    // incomplete, so the user hears why.
    if ((watched == m_ui.SMask || watched == m_ui.FMask) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            b1Click();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void HistoryPage::SpeedButton1Click()
{
    if (m_export)
        return;
    // Named after the day whose readings go out. That is the picker's day, except where the
    // exported grid lies behind the one on screen ("Сегодня" with another day's range in
    // front, the page entered again): the name follows the readings, not the picker.
    const HistoryGrid grid = m_stack.exported();
    const QDate date = dayOf(grid);
    const QString dateName = dayFileName(date);
    m_window->setCursor(Qt::WaitCursor);
    m_ui.SpeedButton1->setEnabled(false);
    auto restore = qScopeGuard([this] {
        m_window->unsetCursor();
        m_ui.SpeedButton1->setEnabled(true);
    });

    // The selection's top and bottom rows, in grid rows (the header is row 0).
    int top = -1, bottom = -1;
    if (QItemSelectionModel *selection = view(grid)->selectionModel()) {
        for (const QItemSelectionRange &range : selection->selection()) {
            top = top < 0 ? range.top() + 1 : std::min(top, range.top() + 1);
            bottom = std::max(bottom, range.bottom() + 1);
        }
    }
    if (top < 0)
        top = bottom = 1;
    // The texts are shared, not copied: the snapshot costs little and the thread owns it.
    std::vector<QStringList> rows = exportRows(model(grid).grid(), top, bottom);

    m_export = QThread::create(
        [this, rows = std::move(rows), dateName, programDir = m_programDir, workDir = m_workDir] {
            const ExportOutcome outcome = exportWorkbook(rows, dateName, programDir, workDir);
            m_exportDone.post([this, outcome] { finishExport(outcome.ok, outcome.path, outcome.error); });
        });
    m_export->setObjectName(QStringLiteral("export"));
    connect(m_export, &QThread::finished, m_export, &QObject::deleteLater);
    m_exportDate = date;
    m_export->start();
    restore.dismiss();
}

void HistoryPage::finishExport(bool ok, const QString &path, const QString &error)
{
    if (m_export)
        m_export->wait(); // it has nothing left to do but return
    m_export = nullptr;
    m_window->unsetCursor();
    m_ui.SpeedButton1->setEnabled(true);
    const QString where = QDir::toNativeSeparators(path);
    if (ok)
        showBox(false, exportDoneText(m_exportDate), where);
    else
        showBox(true, kExportFailedText, error.isEmpty() ? where : where + QStringLiteral("\n") + error);
    emit exportFinished(ok, path);
}

void HistoryPage::ChartButtonClick()
{
    const HistoryGrid grid = m_stack.seen();
    QString title = QStringLiteral("График: ") + m_ui.Label7->text();
    if (grid == HistoryGrid::Range)
        title += QStringLiteral(", с %1 до %2").arg(m_ui.SMask->displayText(), m_ui.FMask->displayText());
    auto *chart = new DayChartWindow(model(grid), title, m_window);
    chart->show();
    m_chart = chart;
}

} // namespace kestrel::ui
