// A setting changed over the NUT protocol against the window's own step panel: SET VAR
// input.transfer.high three steps on (the simulated unit's list has four values), from the line
// written to GET TRACKING answering SUCCESS, against the menu click, three "+" and OK to the panel
// closed and the pages back in reach. Goal: the window's time, within 5 %.

#include "BenchSupport.h"
#include "GuiRun.h"
#include "RemoteBench.h"
#include "common/Clock.h"
#include "protocol/PollLoop.h"
#include "sim/SimulatedUps.h"
#include "ui/CalibrationFrame.h"
#include "ui/Form1Layout.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

using namespace kestrel;
using namespace std::chrono_literals;

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    sim::SimOptions o;
    o.paced = true;
    o.replyDelayMs = 100;
    sim::SimulatedUps unit(o);
    if (!unit.start())
        return 1;
    const quint16 port = bench::freeLoopbackPort();
    QTemporaryDir dir;
    if (port == 0 || !bench::writeRemoteFolder(dir.path(), unit.devicePath(), port, "actions = set"))
        return 1;
    SystemClock clock;
    TForm1 window(clock, dir.path(), QLocale(QLocale::Russian));
    window.show();
    auto &f = window.ui;
    bool reached = false;
    bench::runUntil([&] { return f.Page->isVisible() && window.SThread().Polling == 1; }, 60s, reached);
    if (!reached)
        return 2;
    const auto idle = [&] {
        return f.Page->isEnabled() && window.SThread().Polling == 1 && !f.PIzm2->isVisible();
    };

    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), port);
    bench::runUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }, 5s, reached);
    const auto ask = [&](const QByteArray &line) {
        client.write(line + '\n');
        client.flush();
        bool got = false;
        bench::runUntil([&] { return client.canReadLine(); }, 10s, got);
        return got ? client.readLine().trimmed() : QByteArray();
    };
    ask("USERNAME admin");
    ask("PASSWORD bench-pw");
    ask("SET TRACKING ON");

    // The reads after the first pass (the delays, the list of permitted values) go first.
    bench::runUntil([] { return false; }, 5s, reached);
    const QList<QByteArray> values{"253", "257", "261", "265"};
    const auto threeOn = [&] { return values[(values.indexOf(unit.reply('u')) + 3) % 4]; };
    std::printf("bench_remote_set: unit paced at 2400 bit/s, reply delay 100 ms\n");
    constexpr int kRounds = 5;
    std::vector<double> byNetwork;
    std::vector<double> byPanel;
    int failed = 0;
    // Over the network, from the main page (the calibration page polls no status, and a status
    // older than 15 s makes the server answer ERR DATA-STALE).
    for (int i = 0; i < kRounds; ++i) {
        bench::runUntil(idle, 10s, reached);
        bench::runUntil([] { return false; }, 300ms, reached); // somewhere in the poll cycle
        const QByteArray target = threeOn();
        const auto t0 = std::chrono::steady_clock::now();
        const QByteArray accepted = ask("SET VAR kestrel input.transfer.high \"" + target + '"');
        QByteArray tracked = "PENDING";
        while (accepted.startsWith("OK TRACKING ") && tracked == "PENDING") {
            bench::runUntil([] { return false; }, 10ms, reached);
            tracked = ask("GET TRACKING " + accepted.mid(12));
        }
        if (tracked == "SUCCESS" && unit.reply('u') == target)
            byNetwork.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        else {
            ++failed;
            std::printf("  round %d: %s / %s\n", i, accepted.constData(), tracked.constData());
        }
    }
    // The window's own step panel, on the calibration page: the menu, three "+" and OK, clicked
    // at once.
    bench::runUntil(idle, 10s, reached);
    f.Page->setCurrentIndex(2);
    for (int i = 0; i < kRounds; ++i) {
        bench::runUntil(idle, 10s, reached);
        bench::runUntil([] { return false; }, 300ms, reached);
        const QByteArray target = threeOn();
        const auto t0 = std::chrono::steady_clock::now();
        QLineEdit *field = f.Frame2->LE12;
        emit field->customContextMenuRequested(QPoint(2, 2));
        QMenu *menu = f.Frame2->fieldMenu(field);
        menu->hide();
        menu->actions().first()->trigger();
        bench::runUntil([&] { return f.PIzm2->isVisible(); }, 10s, reached);
        for (int s = 0; s < 3; ++s)
            f.Plus->click();
        f.Ok2->click();
        bench::runUntil([&] { return idle() && unit.reply('u') == target; }, 20s, reached);
        if (reached)
            byPanel.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    bench::reportTimes("SET VAR input.transfer.high, 3 steps, to SUCCESS", byNetwork, 0);
    bench::reportTimes("the step panel, 3 \"+\" and OK, to closed", byPanel, 0);
    std::printf("  SET VAR failed: %d of %d\n", failed, kRounds);
    window.close();
    return 0;
}
