#pragma once

#include "battery/BatteryPassport.h"

#include <QAbstractTableModel>
#include <QLocale>
#include <vector>

namespace kestrel::ui {

// The discharges of the battery passport as a table, newest first; those of an earlier battery
// (before the battery's date changed) in grey.
class BatteryEventsModel : public QAbstractTableModel
{
public:
    enum Column { Start, Kind, Minutes, Load, Charge, Voltage, Sag, Temperature, SelfTest, ColumnCount };

    explicit BatteryEventsModel(QObject *parent = nullptr);

    void setPassport(const BatteryPassport &passport, const QLocale &locale);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QLocale m_locale;
    std::vector<BatteryEvent> m_rows; // newest first
    BatteryEra m_era;
};

} // namespace kestrel::ui
