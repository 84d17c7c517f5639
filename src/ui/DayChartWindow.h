#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <vector>

class QChart;
class QChartView;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QTimer;
class QValueAxis;

namespace kestrel {
class DayGridModel;
}

namespace kestrel::ui {

// A window with the chart of one day grid: the mains voltage, the temperature and the
// battery voltage over the time of day, each on its own axis. A gap in the readings is a
// gap in the line. Drag a rectangle to zoom in; a right click (or the button) goes back to
// the whole day. The chart follows the grid: readings arriving in the live table appear
// within a second. Not modal; it closes with the main window.
class DayChartWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSeriesCount = 3; // grid columns 1 to 3
    static constexpr int kUpdateDelayMs = 500;

    DayChartWindow(DayGridModel &model, const QString &title, QWidget *parent);

    QChart *chart() const { return m_chart; }
    QChartView *view() const;
    // The line pieces of one reading (0 mains, 1 temperature, 2 battery): one per run of
    // consecutive readings; a run of a single reading is a point of the scatter series.
    const std::vector<QLineSeries *> &lines(int reading) const { return m_curves[reading].lines; }
    QScatterSeries *points(int reading) const { return m_curves[reading].points; }
    QValueAxis *axisY(int reading) const { return m_curves[reading].axis; }

    bool savePng(const QString &fileName);

private:
    struct Curve
    {
        QValueAxis *axis = nullptr;
        std::vector<QLineSeries *> lines;
        QScatterSeries *points = nullptr;
        bool dirty = false;
    };

    void rebuild(int reading);
    void rebuildDirty();
    void markDirty(int firstColumn, int lastColumn);
    void askWhereToSave();

    QPointer<DayGridModel> m_model;
    QChart *m_chart = nullptr;
    QChartView *m_view = nullptr;
    QValueAxis *m_axisX = nullptr;
    std::array<Curve, kSeriesCount> m_curves;
    QTimer *m_update = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_reset = nullptr;
};

} // namespace kestrel::ui
