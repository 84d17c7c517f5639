// A unit command asked for over the NUT protocol against the window's own button: the time from
// the request (the INSTCMD line written, or the click) to the command's byte on the line, as the
// paced simulated unit saw it. Goal for INSTCMD test.battery.start to "W": < 200 ms.

#include "BenchSupport.h"
#include "GuiRun.h"
#include "RemoteBench.h"
#include "common/Clock.h"
#include "protocol/PollLoop.h"
#include "sim/SimulatedUps.h"
#include "ui/Form1Layout.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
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

namespace {

// When the unit received the first `byte` after `since`; nothing while it has not.
std::optional<sim::SimClock::time_point> byteAfter(const sim::SimulatedUps &unit, char byte,
                                                   sim::SimClock::time_point since)
{
    for (const auto &b : unit.log()) {
        if (b.fromHost && b.byte == static_cast<unsigned char>(byte) && b.when >= since)
            return b.when;
    }
    return std::nullopt;
}

} // namespace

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
    if (port == 0 || !bench::writeRemoteFolder(dir.path(), unit.devicePath(), port, "instcmds = all"))
        return 1;
    SystemClock clock;
    TForm1 window(clock, dir.path(), QLocale(QLocale::Russian));
    window.show();
    auto &f = window.ui;
    bool reached = false;
    bench::runUntil([&] { return f.Page->isVisible() && window.SThread().Polling == 1; }, 60s, reached);
    if (!reached)
        return 2;
    const auto idle = [&] { return f.Page->isEnabled() && window.SThread().Polling == 1; };

    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), port);
    bench::runUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }, 5s, reached);
    client.write("USERNAME admin\nPASSWORD bench-pw\n");
    bench::runUntil([&] { return client.bytesAvailable() >= 6; }, 5s, reached);
    client.readAll();

    // The reads after the first pass (the unit's delays, while a server is on) go first.
    bench::runUntil([] { return false; }, 3s, reached);
    std::printf("bench_remote: unit paced at 2400 bit/s, reply delay 100 ms\n");
    int refused = 0;
    constexpr int kRounds = 8;
    std::vector<double> byNetwork;
    std::vector<double> byButton;
    auto roundStart = sim::SimClock::now();
    for (int i = 0; i < kRounds; ++i) {
        // Over the network, once the status has been read since the last round: sixteen tests in
        // a row would otherwise keep polling from reaching "Q" and the server would rightly
        // answer DATA-STALE.
        bench::runUntil([&] { return byteAfter(unit, 'Q', roundStart).has_value(); }, 20s, reached);
        roundStart = sim::SimClock::now();
        bench::runUntil(idle, 10s, reached);
        // Somewhere else in the poll cycle each round.
        bench::runUntil([] { return false; }, 300ms + i * 230ms, reached);
        auto t0 = sim::SimClock::now();
        client.write("INSTCMD kestrel test.battery.start\n");
        client.flush();
        bench::runUntil([&] { return byteAfter(unit, 'W', t0).has_value(); }, 10s, reached);
        if (const auto at = byteAfter(unit, 'W', t0))
            byNetwork.push_back(std::chrono::duration<double, std::milli>(*at - t0).count());
        bench::runUntil([&] { return client.canReadLine(); }, 10s, reached);
        if (const QByteArray answer = client.readLine().trimmed(); !answer.startsWith("OK")) {
            ++refused;
            std::printf("  round %d: %s (Polling %d, pages %s)\n", i, answer.constData(),
                        window.SThread().Polling.load(), f.Page->isEnabled() ? "in reach" : "out of reach");
        }
        bench::runUntil(idle, 10s, reached);

        // The window's own button, for comparison.
        bench::runUntil([] { return false; }, 300ms, reached);
        t0 = sim::SimClock::now();
        f.TestButton3->click();
        bench::runUntil([&] { return byteAfter(unit, 'W', t0).has_value(); }, 10s, reached);
        if (const auto at = byteAfter(unit, 'W', t0))
            byButton.push_back(std::chrono::duration<double, std::milli>(*at - t0).count());
        bench::runUntil(idle, 10s, reached);
    }
    bench::reportTimes("INSTCMD test.battery.start to \"W\"", byNetwork, 200);
    bench::reportTimes("button \"Тест батарей\" to \"W\"", byButton, 0);
    std::printf("  INSTCMD refused: %d of %d\n", refused, kRounds);
    window.close();
    return 0;
}
