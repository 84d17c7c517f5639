/*
 * Turns the discharges of a battery passport into read-only table cells, formatted anew at each
 * request. setPassport copies the rows, the era and the locale inside one model reset, and data()
 * answers from those copies alone, so the passport may go away afterwards. Until the first
 * passport comes the table has no rows.
 */
#include "ui/BatteryEventsModel.h"

#include "battery/BatteryTexts.h"

#include <QColor>

namespace kestrel::ui {

BatteryEventsModel::BatteryEventsModel(QObject *parent) : QAbstractTableModel(parent) {}

void BatteryEventsModel::setPassport(const BatteryPassport &passport, const QLocale &locale)
{
    // Rows, era and locale change between the two reset calls, so a view can't pair new rows with
    // the old era.
    beginResetModel();
    m_locale = locale;
    // Copied back to front: the newest comes first only as long as the passport lists its
    // discharges oldest first.
    m_rows.assign(passport.discharges.rbegin(), passport.discharges.rend());
    m_era = passport.era;
    endResetModel();
}

int BatteryEventsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int BatteryEventsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BatteryEventsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const BatteryEvent &e = m_rows[static_cast<std::size_t>(index.row())];
    if (role == Qt::ForegroundRole && !belongsToEra(e, m_era))
        return QColor(128, 128, 128);
    if (role == Qt::TextAlignmentRole && index.column() >= Minutes && index.column() <= Temperature)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    const auto number = [&](const std::optional<double> &v, int decimals) {
        // A value that was not measured gives an empty cell, not a zero.
        return v ? m_locale.toString(*v, 'f', decimals) : QString();
    };
    switch (index.column()) {
    case Start:
        return m_locale.toString(e.time, QStringLiteral("dd.MM.yy hh:mm"));
    case Kind:
        return eventKindText(e.kind);
    case Minutes:
        return number(e.minutes, 1);
    case Load:
        return number(e.load, 0);
    case Charge:
        // 100 and 62 give "100→62"; without an end value the start stands alone, and without a
        // start the cell is empty.
        return e.chargeStart && e.chargeEnd
                   ? number(e.chargeStart, 0) + QStringLiteral("→") + number(e.chargeEnd, 0)
                   : number(e.chargeStart, 0);
    case Voltage:
        return e.voltageStart && e.voltageEnd
                   ? number(e.voltageStart, 1) + QStringLiteral("→") + number(e.voltageEnd, 1)
                   : number(e.voltageStart, 1);
    case Sag:
        return number(e.sag, 2);
    case Temperature:
        return number(e.temperature, 1);
    case SelfTest:
        return e.selfTest;
    default:
        return {};
    }
}

QVariant BatteryEventsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Indexed by Column, so the two must keep the same order.
    static const char *const headers[ColumnCount] = {"Начало", "Вид",      "Мин",   "Нагр., %", "Заряд, %",
                                                     "U, В",   "Просадка", "t, °C", "Тест"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(headers[section]) : QVariant();
}

} // namespace kestrel::ui
