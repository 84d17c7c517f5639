#pragma once

#include "records/DayGrid.h"

#include <QAbstractTableModel>

namespace kestrel {

// Shows a DayGrid in a table view without a widget per cell. Row 0 of the grid is the
// horizontal header; grid rows 1.. are view rows 0... Read-only.
class DayGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit DayGridModel(QObject *parent = nullptr);

    DayGrid &grid() { return m_grid; }
    const DayGrid &grid() const { return m_grid; }

    // Tell the views after bulk changes made through grid() (load, clear, resize).
    void reset();
    // Tell the views that one grid cell changed; row 0 is a header cell.
    void cellChanged(int column, int row);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    DayGrid m_grid;
};

} // namespace kestrel
