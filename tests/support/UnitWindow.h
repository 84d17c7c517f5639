#pragma once

#include "support/WorkingWindow.h"
#include "ui/CalibrationFrame.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

// The working window on the calibration page, as a technician opens it to change a value:
// the page's entry actions have run (a third-generation unit is in programming mode) and
// polling runs again.
class UnitWindow : public WorkingWindow
{
public:
    using WorkingWindow::WorkingWindow;

    // False when the window did not get there in time. A box the page shows on its way (the
    // jumper note of a second-generation unit) is closed.
    bool open()
    {
        using namespace std::chrono_literals;
        // On a loaded machine the first probe of COM1 can miss; the search then tries COM2, which
        // does not exist, and says so in a box that waits to be closed.
        const bool polling = waitFor(
            [&] {
                if (QMessageBox *box = openBox())
                    box->accept();
                return window->ui.Page->isVisible() && window->SThread().Polling == 1;
            },
            45s);
        if (!polling ||
            !waitFor([&] { return !window->ui.Frame2->LE17->text().isEmpty(); }, 10s)) // first pass shown
            return false;
        window->ui.Page->setCurrentIndex(2);
        if (!waitFor([&] { return window->SThread().Polling == 0 || openBox(); }, 5s))
            return false;
        return waitFor(
            [&] {
                if (QMessageBox *box = openBox())
                    box->accept();
                return window->SThread().Polling == 1 && window->ui.Page->isEnabled();
            },
            10s);
    }

    kestrel::ui::Form1Layout &ui() { return window->ui; }

    // A right click on a calibration-page field, then "Изменить" of the menu that opens.
    void edit(QLineEdit *field)
    {
        emit field->customContextMenuRequested(QPoint(2, 2));
        QMenu *menu = window->ui.Frame2->fieldMenu(field);
        menu->hide();
        menu->actions().first()->trigger();
    }

    QMessageBox *openBox() const
    {
        for (auto *box : window->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    }

    bool pollingRuns() { return window->SThread().Polling == 1; }
};

// The bytes the host sent, with the milliseconds since `since`.
struct HostByte
{
    char byte;
    double ms;
};

inline std::vector<HostByte> hostBytesSince(const std::vector<kestrel::sim::LoggedByte> &log,
                                            kestrel::sim::SimClock::time_point since)
{
    std::vector<HostByte> out;
    for (const auto &b : log) {
        if (b.fromHost && b.when >= since)
            out.push_back({static_cast<char>(b.byte),
                           std::chrono::duration<double, std::milli>(b.when - since).count()});
    }
    return out;
}

inline QByteArray bytesOf(const std::vector<HostByte> &bytes)
{
    QByteArray out;
    for (const HostByte &b : bytes)
        out.append(b.byte);
    return out;
}
