/*
 * Plots three readings of one day from a grid model, each against its own vertical axis, and
 * follows the model while the window is open. Model signals only mark curves dirty and start a
 * timer; when it fires, rebuildDirty redraws the marked ones. rebuild splits a reading into
 * unbroken runs, drawing longer runs as lines and lone points as dots. Dragging zooms in, and the
 * picture can be saved as a PNG.
 */
#include "ui/DayChartWindow.h"

#include "records/DayChartData.h"
#include "records/DayGridModel.h"

#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScatterSeries>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

namespace kestrel::ui {
namespace {

struct ReadingStyle
{
    const char *name;
    const char *axisTitle;
    QColor color;
    Qt::Alignment side;
};

// Entry i styles the reading in model column i + 1, so the order here must follow the grid's
// columns.
const ReadingStyle kStyles[DayChartWindow::kSeriesCount] = {
    {"Напряжение сети", "Напряжение сети, В", QColor(0, 0, 160), Qt::AlignLeft},
    {"Температура", "Температура, °C", QColor(176, 0, 0), Qt::AlignRight},
    {"Напряжение батарей", "Напряжение батарей, В", QColor(0, 128, 0), Qt::AlignRight},
};

// Dragging a rectangle zooms in (the view's rubber band); a right click shows the whole day.
class ZoomView : public QChartView
{
public:
    using QChartView::QChartView;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Not passed on to QChartView, whose own answer to a right click is to zoom out by one
        // step instead of all the way.
        if (event->button() == Qt::RightButton) {
            chart()->zoomReset();
            event->accept();
            return;
        }
        QChartView::mouseReleaseEvent(event);
    }
};

} // namespace

DayChartWindow::DayChartWindow(DayGridModel &model, const QString &title, QWidget *parent)
    : QWidget(parent, Qt::Window), m_model(&model)
{
    setObjectName(QStringLiteral("DayChart"));
    // Closing deletes the window, so a pointer kept elsewhere does not survive it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setAccessibleName(title);
    resize(820, 520);

    m_chart = new QChart;
    m_chart->setTitle(title);
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_axisX = new QValueAxis(m_chart);
    m_axisX->setTitleText(QStringLiteral("Время суток, ч"));
    m_axisX->setRange(0, 24);
    // Nine ticks over 24 hours make eight steps, a label every 3 hours.
    m_axisX->setTickCount(9);
    m_axisX->setLabelFormat(QStringLiteral("%.0f"));
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    for (int i = 0; i < kSeriesCount; ++i) {
        auto *axis = new QValueAxis(m_chart);
        axis->setTitleText(QString::fromUtf8(kStyles[i].axisTitle));
        axis->setLinePenColor(kStyles[i].color);
        axis->setLabelsColor(kStyles[i].color);
        axis->setTitleBrush(kStyles[i].color);
        m_chart->addAxis(axis, kStyles[i].side);
        m_curves[i].axis = axis;
        // Made even if it stays empty, because its legend entry stands for the whole reading,
        // lines included.
        auto *points = new QScatterSeries(m_chart);
        points->setName(QString::fromUtf8(kStyles[i].name));
        points->setColor(kStyles[i].color);
        points->setBorderColor(kStyles[i].color);
        points->setMarkerSize(5);
        m_chart->addSeries(points);
        points->attachAxis(m_axisX);
        points->attachAxis(axis);
        m_curves[i].points = points;
    }

    // The view takes ownership of the chart, which was created without a parent.
    m_view = new ZoomView(m_chart, this);
    m_view->setObjectName(QStringLiteral("ChartView"));
    m_view->setAccessibleName(QStringLiteral("График"));
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setRubberBand(QChartView::RectangleRubberBand);

    auto *hint = new QLabel(
        QStringLiteral("Выделите область мышью, чтобы увеличить; правая кнопка мыши возвращает весь день."),
        this);
    hint->setObjectName(QStringLiteral("ChartHint"));
    m_reset = new QPushButton(QStringLiteral("Весь день"), this);
    m_reset->setObjectName(QStringLiteral("ChartResetButton"));
    m_reset->setAccessibleName(m_reset->text());
    m_save = new QPushButton(QStringLiteral("Сохранить PNG..."), this);
    m_save->setObjectName(QStringLiteral("ChartSaveButton"));
    m_save->setAccessibleName(QStringLiteral("Сохранить график в PNG"));
    connect(m_reset, &QPushButton::clicked, this, [this] { m_chart->zoomReset(); });
    connect(m_save, &QPushButton::clicked, this, &DayChartWindow::askWhereToSave);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(hint, 1);
    buttons->addWidget(m_reset);
    buttons->addWidget(m_save);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);

    // Readings arrive one at a time; they are gathered and drawn together.
    m_update = new QTimer(this);
    m_update->setSingleShot(true);
    m_update->setInterval(kUpdateDelayMs);
    connect(m_update, &QTimer::timeout, this, &DayChartWindow::rebuildDirty);
    connect(
        &model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex &from, const QModelIndex &to) { markDirty(from.column(), to.column()); });
    // The range starts at column 0, so a reset marks every reading.
    connect(&model, &QAbstractItemModel::modelReset, this, [this] { markDirty(0, kSeriesCount); });

    // The first drawing does not wait for the timer, so the window opens with its curves in place.
    for (int i = 0; i < kSeriesCount; ++i)
        rebuild(i);
}

QChartView *DayChartWindow::view() const
{
    return m_view;
}

void DayChartWindow::markDirty(int firstColumn, int lastColumn)
{
    bool any = false;
    for (int i = 0; i < kSeriesCount; ++i) {
        // Column 0 holds the labels: a change there moves every reading.
        if (firstColumn == 0 || (i + 1 >= firstColumn && i + 1 <= lastColumn)) {
            m_curves[i].dirty = true;
            any = true;
        }
    }
    // A running timer is not restarted: a steady stream of readings would otherwise keep putting
    // the drawing off.
    if (any && !m_update->isActive())
        m_update->start();
}

void DayChartWindow::rebuildDirty()
{
    for (int i = 0; i < kSeriesCount; ++i) {
        if (m_curves[i].dirty)
            rebuild(i);
    }
}

// Redraws one reading from the grid, reusing the line series it already has and creating or
// deleting only the difference.
void DayChartWindow::rebuild(int reading)
{
    Curve &curve = m_curves[reading];
    curve.dirty = false;
    // With the model gone, the curves last drawn stay on screen.
    if (!m_model)
        return;
    const std::vector<ChartRun> runs = chartRuns(m_model->grid(), reading + 1);

    QList<QPointF> singles;
    std::size_t used = 0;
    double low = 0, high = 0;
    bool any = false;
    for (const ChartRun &run : runs) {
        for (const QPointF &p : run) {
            // The first point sets both bounds; otherwise the initial zeros would pull the axis
            // down to 0.
            low = any ? std::min(low, p.y()) : p.y();
            high = any ? std::max(high, p.y()) : p.y();
            any = true;
        }
        // A line through one point draws nothing, so such a run goes to the scatter series.
        if (run.size() == 1) {
            singles.append(run.front());
            continue;
        }
        // Every existing line is in use. With two lines and three long runs, the third run creates
        // one.
        if (used == curve.lines.size()) {
            auto *line = new QLineSeries(m_chart);
            line->setName(QString::fromUtf8(kStyles[reading].name));
            line->setColor(kStyles[reading].color);
            m_chart->addSeries(line);
            line->attachAxis(m_axisX);
            line->attachAxis(curve.axis);
            // One legend entry per reading: the scatter series carries it.
            for (QLegendMarker *marker : m_chart->legend()->markers(line))
                marker->setVisible(false);
            curve.lines.push_back(line);
        }
        curve.lines[used++]->replace(QList<QPointF>(run.begin(), run.end()));
    }
    // Lines left over from an earlier, more broken curve. removeSeries hands ownership back, so
    // they are deleted here.
    while (curve.lines.size() > used) {
        m_chart->removeSeries(curve.lines.back());
        delete curve.lines.back();
        curve.lines.pop_back();
    }
    curve.points->replace(singles);

    // While zoomed in, the axis is left alone, or each new reading would move the part being
    // looked at.
    if (!m_chart->isZoomed()) {
        if (!any) {
            curve.axis->setRange(0, 1);
        } else {
            // A margin of 5 % of the span, but at least 0.5: 218 to 238 becomes 217 to 239. A flat
            // curve at 25 gets 24.5 to 25.5 instead of an axis of no height.
            const double pad = std::max((high - low) * 0.05, 0.5);
            curve.axis->setRange(low - pad, high + pad);
        }
    }
}

bool DayChartWindow::savePng(const QString &fileName)
{
    // A picture of the view as it stands, so it has the current zoom and the size on screen. The
    // format is PNG whatever the file name ends in; false means it was not written.
    return m_view->grab().save(fileName, "PNG");
}

void DayChartWindow::askWhereToSave()
{
    auto *dialog = new QFileDialog(this, QStringLiteral("Сохранить график"), QString(),
                                   QStringLiteral("Рисунок PNG (*.png)"));
    dialog->setObjectName(QStringLiteral("ChartSaveDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("png"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is opened without blocking, so the choice arrives here later, and readings go on
    // being drawn meanwhile. Cancelling sends no file, and nothing is saved.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &file) {
        if (!savePng(file)) {
            auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Внимание!"),
                                        QStringLiteral("Ошибка! График не сохранен!"), QMessageBox::Ok, this);
            box->setInformativeText(file);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
    });
    dialog->open();
}

} // namespace kestrel::ui
