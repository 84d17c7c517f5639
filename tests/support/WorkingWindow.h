#pragma once

#include "common/Clock.h"
#include "common/Cp1251.h"
#include "protocol/PollLoop.h"
#include "sim/SimulatedUps.h"
#include "support/GuiWait.h"
#include "ui/MainWindow.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <vector>

// The real window, found a simulated unit on COM1 (COM2 names a device that does not exist) and
// polling it: the state a user acts from. Tests read the unit's byte log with its times.
class WorkingWindow
{
public:
    // `serverIni`: the working folder's server.ini (readable by its owner only), when given.
    explicit WorkingWindow(kestrel::sim::SimOptions options = {}, const QByteArray &serverIni = {})
    {
        options.replyDelayMs = 5;
        ups = std::make_unique<kestrel::sim::SimulatedUps>(options);
        if (!ups->start())
            return;
        QFile ini(dir.filePath(QStringLiteral("comports.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return;
        ini.write(
            QStringLiteral("COM1=%1\nCOM2=/dev/kestrel-test-missing\n").arg(ups->devicePath()).toUtf8());
        ini.close();
        if (!serverIni.isEmpty()) {
            QFile server(dir.filePath(QStringLiteral("server.ini")));
            if (!server.open(QIODevice::WriteOnly) || server.write(serverIni) != serverIni.size())
                return;
            server.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            server.close();
        }
        window = std::make_unique<kestrel::TForm1>(clock, dir.path(), QLocale::c());
        window->show();
    }

    // Until the search has found the unit, shown the working window and polling runs.
    bool waitUntilPolling(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return window &&
               waitFor([&] { return window->ui.Page->isVisible() && window->SThread().Polling == 1; },
                       timeout);
    }

    std::vector<kestrel::sim::LoggedByte> hostBytes() const
    {
        std::vector<kestrel::sim::LoggedByte> out;
        for (const auto &b : ups->log()) {
            if (b.fromHost)
                out.push_back(b);
        }
        return out;
    }

    QStringList errorLines() const
    {
        return window->ui.Errors->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString report() const
    {
        return kestrel::fromCp1251(readFile(dir.filePath(QStringLiteral("report.txt"))));
    }

    QTemporaryDir dir;
    kestrel::SystemClock clock;
    std::unique_ptr<kestrel::sim::SimulatedUps> ups;
    std::unique_ptr<kestrel::TForm1> window;
};

// Milliseconds between two logged bytes.
inline double msBetween(const kestrel::sim::LoggedByte &a, const kestrel::sim::LoggedByte &b)
{
    return std::chrono::duration<double, std::milli>(b.when - a.when).count();
}
