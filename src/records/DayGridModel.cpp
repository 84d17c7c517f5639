/*
 * Presents the grid to Qt views shifted by one row: grid row 0 goes out through headerData, the
 * others through data. Changes made through grid() signal nothing by themselves, so the caller
 * must follow them with cellChanged or reset.
 */
#include "records/DayGridModel.h"

namespace kestrel {

DayGridModel::DayGridModel(QObject *parent) : QAbstractTableModel(parent) {}

void DayGridModel::reset()
{
    beginResetModel();
    endResetModel();
}

void DayGridModel::cellChanged(int column, int row)
{
    if (column < 0 || column >= m_grid.columnCount() || row < 0 || row >= m_grid.rowCount())
        return;
    if (row == 0) {
        emit headerDataChanged(Qt::Horizontal, column, column);
        return;
    }
    // Grid row 5 is view row 4.
    const QModelIndex changed = index(row - 1, column);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

int DayGridModel::rowCount(const QModelIndex &parent) const
{
    // Table cells have no children, hence 0 under a valid parent; qMax keeps a grid without rows
    // from giving -1.
    return parent.isValid() ? 0 : qMax(m_grid.rowCount() - 1, 0);
}

int DayGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_grid.columnCount();
}

QVariant DayGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return m_grid.cell(index.column(), index.row() + 1);
}

QVariant DayGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_grid.cell(section, 0);
    // Vertical headers get Qt's default, section + 1, which equals the grid row.
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags DayGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace kestrel
