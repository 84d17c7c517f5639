#pragma once

#include <array>

namespace kestrel::ui {

// The three grids of the history page lie on top of each other. Each has a shown flag and
// a place in a front-to-back order; the user sees the front-most grid whose flag is set.
// The live day table is always shown.
enum class HistoryGrid { Live, Day, Range }; // tabl, tabl0, tabl1

class GridStack
{
public:
    GridStack() = default;

    // Sets the flag and brings the grid to the front.
    void show(HistoryGrid grid);
    // Clears the flag (never for the live grid) and sends the grid to the back.
    void hide(HistoryGrid grid);
    void toFront(HistoryGrid grid);
    void toBack(HistoryGrid grid);

    bool isShown(HistoryGrid grid) const { return m_shown[index(grid)]; }
    // Front to back.
    const std::array<HistoryGrid, 3> &order() const { return m_order; }
    // The front-most grid whose flag is set: the one on screen.
    HistoryGrid seen() const;
    // The first of the other day, the range and the live table whose flag is set: the grid
    // the export takes, whichever lies in front.
    HistoryGrid exported() const;

private:
    static int index(HistoryGrid grid) { return static_cast<int>(grid); }

    std::array<bool, 3> m_shown{true, false, false};
    std::array<HistoryGrid, 3> m_order{HistoryGrid::Live, HistoryGrid::Day, HistoryGrid::Range};
};

} // namespace kestrel::ui
