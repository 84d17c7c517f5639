/*
 * Keeps a shown flag per grid apart from one front-to-back order, so a grid can move without
 * changing whether it counts as shown.
 */
#include "ui/GridStack.h"

#include <algorithm>

namespace kestrel::ui {

void GridStack::show(HistoryGrid grid)
{
    m_shown[index(grid)] = true;
    toFront(grid);
}

void GridStack::hide(HistoryGrid grid)
{
    if (grid != HistoryGrid::Live)
        m_shown[index(grid)] = false;
    toBack(grid);
}

void GridStack::toFront(HistoryGrid grid)
{
    // The order holds each grid once, so find succeeds and it + 1 stays in range. From Live, Day,
    // Range, raising Range gives Range, Live, Day.
    auto it = std::find(m_order.begin(), m_order.end(), grid);
    std::rotate(m_order.begin(), it, it + 1);
}

void GridStack::toBack(HistoryGrid grid)
{
    auto it = std::find(m_order.begin(), m_order.end(), grid);
    std::rotate(it, it + 1, m_order.end());
}

HistoryGrid GridStack::seen() const
{
    for (HistoryGrid grid : m_order) {
        if (isShown(grid))
            return grid;
    }
    return HistoryGrid::Live;
}

HistoryGrid GridStack::exported() const
{
    for (HistoryGrid grid : {HistoryGrid::Day, HistoryGrid::Range, HistoryGrid::Live}) {
        if (isShown(grid))
            return grid;
    }
    return HistoryGrid::Live;
}

} // namespace kestrel::ui
