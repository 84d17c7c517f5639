#pragma once

#include "common/ThreadHandOver.h"
#include "ui/DayChartWindow.h"
#include "ui/GridStack.h"

#include <QDate>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>

class QTableView;
class QThread;
class QWidget;

namespace kestrel {
class Clock;
class DayGridModel;
class DayHistory;
} // namespace kestrel

namespace kestrel::ui {

struct Form1Layout;

// The handlers of the history page ("История"): another day from its file, a time range,
// back to today, the export to a workbook and the chart. The live day table belongs to
// DayHistory; nothing here writes to it or to its file.
class HistoryPage : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPageIndex = 3;

    HistoryPage(Form1Layout &ui, DayHistory &days, DayGridModel &tabl0, DayGridModel &tabl1,
                const Clock &clock, QLocale locale, QString workDir, QWidget *window);
    ~HistoryPage() override;

    // The export writes into this folder when it is writable (the program's folder unless
    // set otherwise), else into the working directory.
    void setProgramDir(QString dir) { m_programDir = std::move(dir); }

    const GridStack &grids() const { return m_stack; }
    bool exporting() const { return m_export != nullptr; }
    DayChartWindow *lastChart() const { return m_chart; }

    void PageEntered();
    void nameChange();
    void b1Click();
    void b2Click();
    void SpeedButton2Click();
    void SpeedButton1Click();
    void ChartButtonClick();

signals:
    // After the export's message box has been opened.
    void exportFinished(bool ok, const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTableView *view(HistoryGrid grid) const;
    DayGridModel &model(HistoryGrid grid) const;
    void showGrids();
    QString pickedDayFile() const;
    // The day whose readings `grid` holds.
    QDate dayOf(HistoryGrid grid) const;
    void setLabel7(const QDate &date);
    void setPicker(const QDate &date);
    void showBox(bool error, const QString &text, const QString &details = {});
    void finishExport(bool ok, const QString &path, const QString &error);

    Form1Layout &m_ui;
    DayHistory &m_days;
    DayGridModel &m_tabl0;
    DayGridModel &m_tabl1;
    const Clock &m_clock;
    QLocale m_locale;
    QString m_workDir;
    QString m_programDir;
    QWidget *m_window;
    GridStack m_stack;
    QThread *m_export = nullptr;
    ThreadHandOver m_exportDone; // the export thread's outcome, to the GUI thread
    QDate m_exportDate;          // the day of the exported grid
    QDate m_dayDate;             // the day loaded into tabl0
    QDate m_rangeDate;           // the day tabl1's rows were copied from
    QPointer<DayChartWindow> m_chart;
};

} // namespace kestrel::ui
