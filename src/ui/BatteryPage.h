#pragma once

#include "battery/BatteryPassport.h"
#include "battery/BatteryTexts.h"

#include <QColor>
#include <QLocale>
#include <QWidget>

class QChart;
class QChartView;
class QDateTimeAxis;
class QFrame;
class QLabel;
class QLineSeries;
class QScatterSeries;
class QTableView;
class QValueAxis;

namespace kestrel::ui {

class BatteryEventsModel;

// The colour of a measure's mark: the status page's gauge colours (green, yellow, red), grey
// while it has no data.
QColor batteryLevelColor(BatteryLevel level);

// The page "Батарея": the battery passport's three measures, the replacement forecast, a chart of
// capacity and thermal age over time, and the list of discharges. It shows passports it is given
// and changes nothing.
class BatteryPage : public QWidget
{
    Q_OBJECT
public:
    // Numbers and dates follow the widget's locale (setLocale).
    explicit BatteryPage(QWidget *parent = nullptr);

    // Shown at once while the page is on screen, otherwise when it comes on screen.
    void showPassport(const kestrel::BatteryPassportPtr &passport);
    const kestrel::BatteryPassportPtr &passport() const { return m_passport; }

    // The controls, by their object names too.
    QLabel *thermalValue() const { return m_thermal; }
    QLabel *healthValue() const { return m_health; }
    QLabel *resistanceValue() const { return m_resistance; }
    QLabel *forecastValue() const { return m_forecast; }
    QFrame *mark(int row) const { return m_marks[row]; } // 0 thermal, 1 health, 2 resistance, 3 forecast
    QChartView *chartView() const { return m_view; }
    QLineSeries *healthSeries() const { return m_healthLine; }
    QLineSeries *thermalSeries() const { return m_thermalLine; }
    QTableView *dischargeTable() const { return m_table; }
    BatteryEventsModel *dischargeModel() const { return m_model; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void draw(const BatteryPassport &passport);
    void setMark(int row, BatteryLevel level);
    void drawChart(const BatteryPassport &passport);

    BatteryPassportPtr m_passport;
    bool m_drawn = true; // m_passport is what the page shows
    QLabel *m_thermal = nullptr;
    QLabel *m_health = nullptr;
    QLabel *m_resistance = nullptr;
    QLabel *m_forecast = nullptr;
    QFrame *m_marks[4] = {};
    QChart *m_chart = nullptr;
    QChartView *m_view = nullptr;
    QDateTimeAxis *m_axisX = nullptr;
    QValueAxis *m_axisHealth = nullptr;
    QValueAxis *m_axisAge = nullptr;
    QLineSeries *m_healthLine = nullptr;
    QScatterSeries *m_healthPoints = nullptr;
    QLineSeries *m_thermalLine = nullptr;
    QTableView *m_table = nullptr;
    BatteryEventsModel *m_model = nullptr;
};

} // namespace kestrel::ui
