// The whole window while the user acts on a paced simulated unit: the longest stall of the GUI
// event loop during each action (a 1 ms timer notes the largest gap between its ticks), and the
// fixed waits of each action as the unit saw them on the line, against their nominal values.

#include "BenchSupport.h"
#include "GuiRun.h"
#include "common/Clock.h"
#include "protocol/PollLoop.h"
#include "sim/SimulatedUps.h"
#include "ui/Form1Layout.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// The host's bytes from the first `first` at or after position `from` on.
std::vector<sim::LoggedByte> hostBytes(const sim::SimulatedUps &unit, std::size_t from, unsigned char first)
{
    std::vector<sim::LoggedByte> out;
    std::size_t n = 0;
    for (const auto &b : unit.log()) {
        if (b.fromHost && n++ >= from && (!out.empty() || b.byte == first))
            out.push_back(b);
    }
    return out;
}

std::size_t hostCount(const sim::SimulatedUps &unit)
{
    std::size_t n = 0;
    for (const auto &b : unit.log())
        n += b.fromHost ? 1 : 0;
    return n;
}

double gapMs(const sim::LoggedByte &a, const sim::LoggedByte &b)
{
    return std::chrono::duration<double, std::milli>(b.when - a.when).count();
}

int g_missed = 0;

void reportStall(const char *action, double stall, bool reached)
{
    const bool ok = reached && stall < 20.0;
    g_missed += ok ? 0 : 1;
    std::printf("  %-44s longest GUI stall %5.1f ms (goal < 20)%s\n", action, stall,
                reached ? (ok ? "" : "  MISSED") : "  NOT FINISHED");
}

// A wait between two writes of the action: the time between the two bytes' arrival at the unit
// (the host's writes reach a pseudo-terminal at once, so both carry the same delay).
void reportWait(const char *what, double measured, double nominal)
{
    const double excess = measured - nominal;
    const bool ok = measured >= nominal && excess <= std::max(nominal * 0.05, 10.0);
    g_missed += ok ? 0 : 1;
    std::printf("  %-44s %7.1f ms, nominal %5.0f ms, +%.1f ms%s\n", what, measured, nominal, excess,
                ok ? "" : "  MISSED (goal +5 % / +10 ms, never shorter)");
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
    QTemporaryDir dir;
    QFile ini(QDir(dir.path()).filePath(QStringLiteral("comports.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write(QStringLiteral("COM1=%1\nCOM2=/dev/kestrel-bench-missing\n").arg(unit.devicePath()).toUtf8());
    ini.close();
    SystemClock clock;
    TForm1 window(clock, dir.path(), QLocale(QLocale::Russian));
    window.show();
    auto &f = window.ui;
    bool reached = false;
    bench::runUntil([&] { return f.Page->isVisible() && window.SThread().Polling == 1; }, 60s, reached);
    if (!reached)
        return 2;
    std::printf("bench_actions: actions on a unit paced at 2400 bit/s, reply delay 100 ms\n");
    bench::printLoad("before");
    const auto idle = [&] { return f.Page->isEnabled() && window.SThread().Polling == 1; };

    // The three tests.
    for (QPushButton *b : {f.TestButton1, f.TestButton2, f.TestButton3}) {
        b->click();
        const QString name = QStringLiteral("test \"%1\"").arg(b->text());
        reportStall(name.toUtf8().constData(), bench::runUntil(idle, 10s, reached), reached);
    }

    // The calibration page: "R", "Y", "1", 1600 ms, "1".
    std::size_t before = hostCount(unit);
    f.Page->setCurrentIndex(2);
    reportStall("calibration page entry (1600 ms)",
                bench::runUntil([&] { return idle() && unit.programmingMode(); }, 10s, reached), reached);
    auto bytes = hostBytes(unit, before, 'R');
    if (bytes.size() >= 4) {
        reportWait("page entry: \"R\" to \"Y\" (100 ms)", gapMs(bytes[0], bytes[1]), 100);
        reportWait("page entry: \"Y\" to \"1\" (100 ms)", gapMs(bytes[1], bytes[2]), 100);
        reportWait("programming mode: \"1\" to \"1\" (1600 ms)", gapMs(bytes[2], bytes[3]), 1600);
    }

    // A calibration started and cancelled.
    bench::runUntil([&] { return f.KalibButton1->isEnabled(); }, 10s, reached);
    f.KalibButton1->click();
    reportStall(
        "calibration start",
        bench::runUntil(
            [&] { return window.SThread().Polling == 1 && f.PCancel->isVisible() && unit.calibrating(); },
            10s, reached),
        reached);
    f.Cancel->click();
    reportStall("calibration cancel", bench::runUntil(idle, 10s, reached), reached);

    // The repair, 40 steps of register 0 from 88 to B0 ("+", "OK", "0", the value).
    unit.setReply('0', "88");
    bench::runUntil([&] { return f.KalibButton2->isEnabled(); }, 10s, reached);
    f.KalibButton2->click();
    bench::runUntil(
        [&] { return window.findChild<QMessageBox *>(QStringLiteral("ConfirmationBox")) != nullptr; }, 5s,
        reached);
    if (auto *box = window.findChild<QMessageBox *>(QStringLiteral("ConfirmationBox")))
        box->button(QMessageBox::Ok)->click();
    // The box goes first (not part of the stepping); then the stepping is measured.
    bench::runUntil([&] { return unit.received().endsWith('+'); }, 10s, reached);
    reportStall(
        "repair: 40 steps of register 0, then \"D\"",
        bench::runUntil(
            [&] { return window.SThread().Polling == 1 && f.PCancel->isVisible() && unit.calibrating(); },
            120s, reached),
        reached);
    f.Cancel->click();
    reportStall("calibration cancel after the repair", bench::runUntil(idle, 10s, reached), reached);

    // The terminal: entry, then ten keys typed at once.
    before = hostCount(unit);
    f.Page->setCurrentIndex(1);
    bench::runUntil([&] { return window.SThread().Polling == 0 && hostCount(unit) >= before + 2; }, 10s,
                    reached);
    bytes = hostBytes(unit, before, 'R');
    if (bytes.size() >= 2)
        reportWait("terminal entry: \"R\" to \"Y\" (100 ms)", gapMs(bytes[0], bytes[1]), 100);
    bench::printLoad("after");
    window.close();
    std::printf("  %s\n", g_missed == 0 ? "all goals met" : "some goals MISSED");
    return g_missed == 0 ? 0 : 1;
}
