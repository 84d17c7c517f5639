// The whole window while a technician edits the UPS's EEPROM on a paced simulated unit: the
// longest stall of the GUI event loop during a text entry and during a 40-step register
// stepping (a 1 ms timer notes the largest gap between its ticks), and the fixed waits of both
// as the unit saw them on the line, against their nominal values.

#include "BenchSupport.h"
#include "GuiRun.h"
#include "common/Clock.h"
#include "protocol/PollLoop.h"
#include "sim/SimulatedUps.h"
#include "ui/CalibrationFrame.h"
#include "ui/Form1Layout.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

std::vector<sim::LoggedByte> logSince(const sim::SimulatedUps &unit, sim::SimClock::time_point since)
{
    std::vector<sim::LoggedByte> out;
    for (const auto &b : unit.log()) {
        if (b.when >= since)
            out.push_back(b);
    }
    return out;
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
    std::printf("  %-52s longest GUI stall %5.1f ms (goal < 20)%s\n", action, stall,
                reached ? (ok ? "" : "  MISSED") : "  NOT FINISHED");
}

// The unit stamps a byte when its thread reads it, up to about a millisecond after the host
// wrote it on a loaded machine; a gap can look that much shorter than the host made it.
constexpr double kStampJitterMs = 1.0;

// The shortest and longest of a set of waits with one nominal value.
void reportWaits(const char *what, const std::vector<double> &measured, double nominal)
{
    if (measured.empty()) {
        ++g_missed;
        std::printf("  %-52s none measured  MISSED\n", what);
        return;
    }
    const auto [lo, hi] = std::minmax_element(measured.begin(), measured.end());
    const bool ok = *lo >= nominal - kStampJitterMs && *hi - nominal <= std::max(nominal * 0.05, 10.0);
    g_missed += ok ? 0 : 1;
    std::printf("  %-52s %3zu x, %7.1f .. %7.1f ms, nominal %5.0f ms, +%.1f ms at most%s\n", what,
                measured.size(), *lo, *hi, nominal, *hi - nominal,
                ok ? "" : "  MISSED (goal +5 % / +10 ms, never shorter than the stamps allow)");
}

void openEdit(TForm1 &window, QLineEdit *field)
{
    emit field->customContextMenuRequested(QPoint(2, 2));
    QMenu *menu = window.ui.Frame2->fieldMenu(field);
    menu->hide();
    menu->actions().first()->trigger();
}

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    sim::SimOptions o;
    o.paced = true;
    o.replyDelayMs = 70;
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
    const auto idle = [&] { return f.Page->isEnabled() && window.SThread().Polling == 1; };
    bench::runUntil([&] { return f.Page->isVisible() && window.SThread().Polling == 1; }, 60s, reached);
    if (!reached)
        return 2;
    std::printf("bench_edit: EEPROM edits on a unit paced at 2400 bit/s, reply delay 70 ms\n");
    bench::printLoad("before");
    f.Page->setCurrentIndex(2);
    bench::runUntil([&] { return idle() && unit.programmingMode(); }, 10s, reached);
    if (!reached)
        return 3;

    // The name: "c", "-", then S, R, V, 1 and four blanks, one write each.
    openEdit(window, f.Frame2->LE1);
    reportStall("text entry: opening the panel",
                bench::runUntil([&] { return f.Pizm1->isVisible(); }, 10s, reached), reached);
    f.Text1->setText(QStringLiteral("SRV1"));
    f.Text1->setModified(true);
    auto since = sim::SimClock::now();
    f.Ok1->click();
    reportStall("text entry: \"SRV1\" padded to 8, paced", bench::runUntil(idle, 20s, reached), reached);
    std::vector<sim::LoggedByte> host;
    for (const auto &b : logSince(unit, since)) {
        if (b.fromHost)
            host.push_back(b);
    }
    if (host.size() >= 10) {
        reportWaits("text entry: command to \"-\" (100 ms)", {gapMs(host[0], host[1])}, 100);
        reportWaits("text entry: \"-\" to first character (200 + 150 ms)", {gapMs(host[1], host[2])}, 350);
        std::vector<double> chars;
        for (std::size_t i = 2; i + 1 < 10; ++i)
            chars.push_back(gapMs(host[i], host[i + 1]));
        reportWaits("text entry: character to character (100 + 150 ms)", chars, 250);
    } else {
        ++g_missed;
        std::printf("  text entry: only %zu bytes seen  MISSED\n", host.size());
    }

    // Register 0 from 88 to B0: 40 steps of "+" and a read-back each.
    unit.setReply('0', "88");
    openEdit(window, f.Frame2->LE14);
    reportStall("register: opening the panel",
                bench::runUntil([&] { return f.PIzm3->isVisible(); }, 10s, reached), reached);
    f.Text3->setText(QStringLiteral("B0"));
    since = sim::SimClock::now();
    f.Ok3->click();
    reportStall("register: 40 steps of register 0 to B0", bench::runUntil(idle, 120s, reached), reached);
    // From the last byte the unit sent after each read-back (its reply's LF, or an alert "|"
    // that came after it) to the next step: the exchange's 71 ms quiet time that ends its
    // read and its 10 ms between two reads, then the 50 ms pause of the stepping. The first read is followed
    // by the first step at once, without the pause, so it is left out.
    std::vector<double> pauses;
    const auto log = logSince(unit, since);
    int reads = 0;
    for (std::size_t j = 1; j < log.size(); ++j) {
        if (!log[j].fromHost || log[j].byte != '+')
            continue;
        std::size_t last = j - 1; // the unit's last byte before this step
        std::size_t k = last;
        while (k > 0 && !log[k].fromHost)
            --k;
        if (log[k].byte == '0' && !log[last].fromHost && ++reads > 1)
            pauses.push_back(gapMs(log[last], log[j]));
    }
    reportWaits("register: read-back end to next step (71 + 10 + 50 ms)", pauses, 131);
    std::printf("  register 0 now %s\n", unit.reply('0').constData());
    bench::printLoad("after");
    window.close();
    std::printf("  %s\n", g_missed == 0 ? "all goals met" : "some goals MISSED");
    return g_missed == 0 ? 0 : 1;
}
