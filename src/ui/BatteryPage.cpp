/*
 * Builds the whole page once in the constructor, with placeholder texts and grey marks, and later
 * only refills it. showPassport keeps the newest passport and draws it at once if the page is
 * visible; otherwise showEvent draws it when the page appears. Both go through draw(), which sets
 * the texts, marks, table and chart from that one passport. Rows 0 to 3 mean the same measure in
 * the constructor's arrays, in m_marks and in draw().
 */
#include "ui/BatteryPage.h"

#include "ui/BatteryEventsModel.h"
#include "ui/DisplayRules.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

namespace kestrel::ui {
namespace {

// 31,557,600 seconds; divides thermal age in seconds into years.
constexpr double kYearSeconds = 365.25 * 86400.0;
const QColor kHealthColor(0, 0, 160);
const QColor kAgeColor(176, 0, 0);
const QColor kUnknownGrey(160, 160, 160);

} // namespace

QColor batteryLevelColor(BatteryLevel level)
{
    // The charge gauge's rule: full is green, half yellow, nearly empty red.
    switch (level) {
    case BatteryLevel::Good:
        return chargeGaugeColor(100.0);
    case BatteryLevel::Warning:
        return chargeGaugeColor(50.0);
    case BatteryLevel::Bad:
        return chargeGaugeColor(10.0);
    case BatteryLevel::Unknown:
        break;
    }
    // Unknown ends here, as would a number outside the enum. With no default label, a compiler can
    // warn about a level that was added but not handled.
    return kUnknownGrey;
}

BatteryPage::BatteryPage(QWidget *parent) : QWidget(parent)
{
    const char *const captions[] = {"Тепловой возраст:", "Ёмкость:", "Сопротивление:", "Замена батареи:"};
    const char *const captionNames[] = {"ThermalAgeCaption", "HealthCaption", "ResistanceCaption",
                                        "ForecastCaption"};
    const char *const valueNames[] = {"ThermalAgeValue", "HealthValue", "ResistanceValue", "ForecastValue"};
    const char *const markNames[] = {"ThermalAgeMark", "HealthMark", "ResistanceMark", "ForecastMark"};
    // Addresses of the label members, so the loop can fill them by row. The order must match the
    // arrays above and the setMark calls in draw().
    QLabel **values[] = {&m_thermal, &m_health, &m_resistance, &m_forecast};
    auto *measures = new QGridLayout;
    measures->setHorizontalSpacing(4);
    measures->setVerticalSpacing(1);
    for (int row = 0; row < 4; ++row) {
        auto *mark = new QFrame(this);
        mark->setObjectName(QString::fromLatin1(markNames[row]));
        mark->setFixedSize(10, 10);
        mark->setFrameShape(QFrame::Box);
        // Without this the frame would not paint the Window colour that setMark puts into its
        // palette.
        mark->setAutoFillBackground(true);
        m_marks[row] = mark;
        auto *caption = new QLabel(QString::fromUtf8(captions[row]), this);
        caption->setObjectName(QString::fromLatin1(captionNames[row]));
        auto *value = new QLabel(QStringLiteral("чтение файлов истории…"), this);
        value->setObjectName(QString::fromLatin1(valueNames[row]));
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setFocusPolicy(Qt::TabFocus); // read by keyboard, and by a screen reader in turn
        // Drops the colon, which belongs to the visible caption and not to the spoken name.
        const QString name = caption->text().chopped(1);
        value->setAccessibleName(name);
        mark->setAccessibleName(name + QStringLiteral(": оценка"));
        caption->setAccessibleName(name);
        caption->setBuddy(value);
        *values[row] = value;
        measures->addWidget(mark, row, 0, Qt::AlignVCenter);
        measures->addWidget(caption, row, 1, Qt::AlignTop);
        measures->addWidget(value, row, 2);
        // Reads m_marks[row], so it must follow the assignment above.
        setMark(row, BatteryLevel::Unknown);
    }
    measures->setColumnStretch(2, 1);
    measures->setContentsMargins(0, 0, 24, 0); // room for the help button in the corner
    QFont bold = m_forecast->font();
    bold.setBold(true);
    m_forecast->setFont(bold);

    m_chart = new QChart;
    m_chart->setMargins(QMargins(2, 2, 2, 2));
    m_chart->setBackgroundRoundness(0);
    m_chart->legend()->setAlignment(Qt::AlignTop);
    QFont small = font();
    small.setPointSizeF(7);
    m_chart->legend()->setFont(small);
    m_axisX = new QDateTimeAxis(m_chart);
    m_axisX->setFormat(QStringLiteral("MM.yy"));
    m_axisX->setLabelsFont(small);
    m_axisX->setTickCount(5);
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_axisHealth = new QValueAxis(m_chart);
    m_axisHealth->setLabelsFont(small);
    m_axisHealth->setLabelFormat(QStringLiteral("%.0f"));
    m_axisHealth->setLabelsColor(kHealthColor);
    m_axisHealth->setRange(60, 110);
    m_chart->addAxis(m_axisHealth, Qt::AlignLeft);
    m_axisAge = new QValueAxis(m_chart);
    m_axisAge->setLabelsFont(small);
    m_axisAge->setLabelFormat(QStringLiteral("%.1f"));
    m_axisAge->setLabelsColor(kAgeColor);
    m_axisAge->setRange(0, 5);
    m_chart->addAxis(m_axisAge, Qt::AlignRight);

    m_healthLine = new QLineSeries(m_chart);
    // No axis titles in so small a chart: the legend names each line with its unit, and each axis
    // is drawn in its line's colour.
    m_healthLine->setName(QStringLiteral("Ёмкость, % (слева)"));
    m_healthLine->setColor(kHealthColor);
    // The same points as the line, drawn as dots: a single measurement would give a line with
    // nothing to see.
    m_healthPoints = new QScatterSeries(m_chart);
    m_healthPoints->setColor(kHealthColor);
    m_healthPoints->setBorderColor(kHealthColor);
    m_healthPoints->setMarkerSize(5);
    m_thermalLine = new QLineSeries(m_chart);
    m_thermalLine->setName(QStringLiteral("Тепловой возраст, лет (справа)"));
    m_thermalLine->setColor(kAgeColor);
    // A series can be attached to an axis only when the chart already holds both, hence axes
    // first, then addSeries, then attachAxis.
    for (QAbstractSeries *s : std::initializer_list<QAbstractSeries *>{m_healthLine, m_healthPoints}) {
        m_chart->addSeries(s);
        s->attachAxis(m_axisX);
        s->attachAxis(m_axisHealth);
    }
    m_chart->addSeries(m_thermalLine);
    m_thermalLine->attachAxis(m_axisX);
    m_thermalLine->attachAxis(m_axisAge);
    // The dots repeat the line's data and have no name, so their legend entry is hidden. It exists
    // only once the series is in the chart.
    m_chart->legend()->markers(m_healthPoints).value(0)->setVisible(false);

    m_view = new QChartView(m_chart, this);
    m_view->setObjectName(QStringLiteral("BatteryChart"));
    m_view->setAccessibleName(QStringLiteral("График ёмкости и теплового возраста"));
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setFocusPolicy(Qt::StrongFocus);
    m_view->setMinimumHeight(120);

    m_model = new BatteryEventsModel(this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("DischargeTable"));
    m_table->setAccessibleName(QStringLiteral("Разряды батареи"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(15);
    m_table->setFont(small);
    m_table->horizontalHeader()->setFont(small);
    // Widths fixed once from the texts a column holds at most: measuring every row at each update
    // would cost more than the passport itself.
    const QFontMetrics metrics(small);
    // One text for each column, in the order of BatteryEventsModel::Column. Where the header is
    // wider than the values, the header stands here.
    const char *const widest[] = {"00.00.00 00:00", "имитация сбоя", "000,0", "Нагр., %", "100→100",
                                  "00,0→00,0",      "Просадка",      "00,0",  "Тест"};
    for (int c = 0; c < BatteryEventsModel::ColumnCount; ++c)
        m_table->setColumnWidth(c, metrics.horizontalAdvance(QString::fromUtf8(widest[c])) + 10);
    m_table->horizontalHeader()->setStretchLastSection(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(3);
    layout->addLayout(measures);
    layout->addWidget(m_view, 3);
    layout->addWidget(m_table, 2);
    // Each call puts its second widget right after its first, so the chain has to be built from
    // front to back.
    setTabOrder(m_thermal, m_health);
    setTabOrder(m_health, m_resistance);
    setTabOrder(m_resistance, m_forecast);
    setTabOrder(m_forecast, m_view);
    setTabOrder(m_view, m_table);
}

// Gives the level three ways: as a colour, as words for a screen reader, and as the "level"
// property. The words are picked by the level's number, so BatteryLevel must count from 0 as
// Unknown, Good, Warning, Bad.
void BatteryPage::setMark(int row, BatteryLevel level)
{
    QPalette palette = m_marks[row]->palette();
    palette.setColor(QPalette::Window, batteryLevelColor(level));
    m_marks[row]->setPalette(palette);
    static const char *const words[] = {"нет данных", "в норме", "внимание", "предел"};
    m_marks[row]->setAccessibleDescription(QString::fromUtf8(words[static_cast<int>(level)]));
    m_marks[row]->setProperty("level", static_cast<int>(level));
}

void BatteryPage::showPassport(const BatteryPassportPtr &passport)
{
    // A null passport leaves the page and the passport it holds as they were.
    if (!passport)
        return;
    m_passport = passport;
    // While the page is hidden, passports replace one another undrawn, and only the last one costs
    // a redraw.
    m_drawn = false;
    if (isVisible()) {
        draw(*passport);
        m_drawn = true;
    }
}

void BatteryPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events also come when nothing new has arrived; m_drawn keeps those from drawing the
    // same passport again.
    if (m_passport && !m_drawn) {
        draw(*m_passport);
        m_drawn = true;
    }
}

void BatteryPage::draw(const BatteryPassport &p)
{
    m_thermal->setText(thermalAgeText(p));
    m_health->setText(healthText(p, locale()));
    m_resistance->setText(resistanceText(p, locale()));
    m_forecast->setText(forecastText(p));
    setMark(0, thermalAgeLevel(p));
    setMark(1, healthLevel(p));
    setMark(2, resistanceLevel(p));
    setMark(3, forecastLevel(p));
    m_model->setPassport(p, locale());
    drawChart(p);
}

void BatteryPage::drawChart(const BatteryPassport &p)
{
    QList<QPointF> health;
    // Both start at 100, so the axis takes in full capacity even when no point reaches it.
    double low = 100;
    double high = 100;
    for (const HealthPoint &h : p.health.points) {
        health.append(QPointF(static_cast<double>(h.time.toMSecsSinceEpoch()), h.health * 100.0));
        low = std::min(low, h.health * 100.0);
        high = std::max(high, h.health * 100.0);
    }
    m_healthLine->replace(health);
    m_healthPoints->replace(health);
    // Rounded outwards to tens, with 5 to spare. A low of 87 and a high of 103 give 75 to 115, a
    // low of 72 gives 65 at the bottom, and no points at all give 75 to 105.
    m_axisHealth->setRange(std::floor(std::min(low, 80.0) / 10.0) * 10.0 - 5.0,
                           std::ceil(high / 10.0) * 10.0 + 5.0);

    // From the first record on: a battery dated long before Kestrel ran would squeeze the rest.
    QDateTime from = p.ageFrom.startOfDay();
    if (p.thermal.firstMeasured.isValid())
        from = p.thermal.firstMeasured.startOfDay();
    // Only the first point is looked at, so the points must be in time order.
    if (!p.health.points.empty())
        from = std::min(from, p.health.points.front().time);

    // The thermal age a point a week (and the last day), so years of history stay light. The days'
    // times are counted on from the first, not converted one by one.
    QList<QPointF> age;
    const auto &daily = p.thermal.daily;
    double lowAge = 0;
    // Day i is placed i times 24 hours after this, so daily must hold one entry for each day
    // without gaps. A clock change shifts later points by an hour, too little to see here.
    const double firstDay =
        daily.empty() ? 0.0 : static_cast<double>(daily.front().first.startOfDay().toMSecsSinceEpoch());
    // A day of slack: if the first health point was taken at 14:00, that day's age point lies 14
    // hours before it and would otherwise be dropped.
    const double fromMs = static_cast<double>(from.toMSecsSinceEpoch()) - 86400000.0;
    for (std::size_t i = 0; i < daily.size(); ++i) {
        const double at = firstDay + static_cast<double>(i) * 86400000.0;
        // Of 17 days, those with index 0, 7, 14 and 16 are kept. Weeks count from the first entry
        // in daily, not from the left edge of the chart.
        if (at < fromMs || (i % 7 != 0 && i + 1 != daily.size()))
            continue;
        // The first point kept serves as the lowest, which holds while the accumulated age does
        // not fall.
        if (age.isEmpty())
            lowAge = daily[i].second / kYearSeconds;
        age.append(QPointF(at, daily[i].second / kYearSeconds));
    }
    m_thermalLine->replace(age);
    const double ageYears = p.thermal.seconds / kYearSeconds;
    // Reaches at least the design life: from 1.4 to 3.2 years with a design life of 5 gives 1 to
    // 5, and an age of 6.3 raises the top to 7.
    m_axisAge->setRange(std::floor(lowAge), std::max(p.settings.designLifeYears, std::ceil(ageYears)));

    QDateTime to = p.computedAt;
    // Makes room for the forecast date; one already past does not shorten the axis.
    if (p.forecast.state == ForecastState::Date)
        to = std::max(to, p.forecast.date.startOfDay());
    // At least 30 days wide, so that the axis is not a sliver or empty. Five days of records then
    // fill the right-hand end, because only the left edge moves.
    if (from.secsTo(to) < 30 * 86400)
        from = to.addDays(-30);
    m_axisX->setRange(from, to);
}

} // namespace kestrel::ui
