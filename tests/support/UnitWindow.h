#pragma once

#include "common/Clock.h"
#include "protocol/PollLoop.h"
#include "sim/SimulatedUps.h"
#include "support/GuiWait.h"
#include "ui/CalibrationFrame.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <memory>
#include <vector>

// The real window, started as a user starts it, that has found a simulated unit on COM1
// (COM2 holds a silent one) and shows its values. For tests that act on the unit through
// the window's controls and read the unit's byte log.
class UnitWindow
{
public:
    explicit UnitWindow(kestrel::sim::SimOptions options = {}) : m_options(std::move(options)) {}

    // False when the window did not come up within the time.
    bool open()
    {
        ups = std::make_unique<kestrel::sim::SimulatedUps>(m_options);
        spare = std::make_unique<kestrel::sim::SimulatedUps>(m_options);
        if (!ups->start() || !spare->start())
            return false;
        spare->setFault(kestrel::sim::Fault::Silent);
        QFile ini(dir.filePath(QStringLiteral("comports.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        ini.write(QStringLiteral("COM1=%1\nCOM2=%2\n").arg(ups->devicePath(), spare->devicePath()).toUtf8());
        ini.close();
        window = std::make_unique<kestrel::TForm1>(clock, dir.path(), QLocale::c());
        window->show();
        using namespace std::chrono_literals;
        // The first pass has filled the registers when the working window shows.
        return waitFor(
            [&] { return window->ui.Panel->isVisible() && !window->ui.Frame2->LE17->text().isEmpty(); }, 30s);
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

    // Polling is running again (the poll loop is the only one that sends "Y" unasked).
    bool pollingRuns() { return window->SThread().Polling == 1; }

    QTemporaryDir dir;
    kestrel::SystemClock clock;
    std::unique_ptr<kestrel::sim::SimulatedUps> ups;
    std::unique_ptr<kestrel::sim::SimulatedUps> spare;
    std::unique_ptr<kestrel::TForm1> window;

private:
    kestrel::sim::SimOptions m_options;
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
