// What the NUT server tells while the window does service work: the whole window offscreen with
// server.ini on, against a simulated unit paced at 2400 bit/s with a realistic reply delay.
// For each state (polling, each paused state), the time from the unit's mains failure to the
// server's "OB", through the alert and, where the state waits, through the status read alone;
// then a silent unit to DATA-STALE, a reconnect to the first fresh status, the bytes the status
// reads add in a minute on the terminal page, and a stock upsmon's shutdown on the terminal page.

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
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// Drives the real window against a simulated unit and times how long the NUT server takes to
// report each change. Each block in main builds a Bench, brings it to a state, changes the unit's
// reply or its fault, and waits until the server's answer matches. The samples collect in a
// Figure, whose worst value report() holds against a goal; misses add up in g_missed, which
// decides the exit code. Blocks leave the window where the next one needs it, so their order
// matters, and each change is undone before the next sample starts.
constexpr int kReplyDelayMs = 100; // real units answer most queries in 60 to 200 ms
// Counts figures over their goal, figures with no sample at all, and states that could not be
// entered. It counts results, not single slow runs: three late samples in one figure add one.
int g_missed = 0;

// Listening on port 0 lets the system pick an unused port. The probe closes on return, which frees
// the number for server.ini; 0 means that no port could be had.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A NUT client asking one line at a time; the server runs on its own thread.
class NutAsker
{
public:
    explicit NutAsker(quint16 port) : m_port(port) {}
    // Connects on first use and again after a dropped connection. Any timeout gives an empty
    // array, which equals none of the expected answers, so callers just see "not yet". The waits
    // block this thread, the window's own, so its events stand still until the answer comes.
    QByteArray ask(const QByteArray &line)
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            m_socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (!m_socket.waitForConnected(2000))
                return {};
        }
        m_socket.write(line + '\n');
        m_socket.waitForBytesWritten(2000);
        // TCP may deliver a line in pieces, so reading goes on until a full line is buffered. The
        // 2 s limit applies to each wait, not to the whole answer.
        while (!m_socket.canReadLine()) {
            if (!m_socket.waitForReadyRead(2000))
                return {};
        }
        return m_socket.readLine().trimmed();
    }
    // Returns the whole answer line, such as VAR kestrel ups.status "OL" or ERR DATA-STALE.
    // Callers compare the full line, so "OB" does not match "OB CAL".
    QByteArray status() { return ask("GET VAR kestrel ups.status"); }

private:
    quint16 m_port;
    QTcpSocket m_socket;
};

struct Figure
{
    // Borrowed, not copied: the text must outlive the Figure.
    const char *what;
    // Holds successful runs only; a run that timed out adds nothing here, not its -1.
    std::vector<double> ms;
    double goalMs;
};

// The goal applies to the worst sample, not the mean. Samples of 900, 1100 and 2100 ms against a
// goal of 2000 print a mean of 1367 and still count as missed. The printed number of samples shows
// how many runs succeeded.
void report(const Figure &f)
{
    // Without samples there is no maximum to dereference and the mean would divide by zero, so an
    // empty figure is reported apart and counts as a miss.
    if (f.ms.empty()) {
        ++g_missed;
        std::printf("  %-58s NOT MEASURED\n", f.what);
        return;
    }
    const double worst = *std::max_element(f.ms.begin(), f.ms.end());
    double sum = 0;
    for (double v : f.ms)
        sum += v;
    const bool ok = worst <= f.goalMs;
    g_missed += ok ? 0 : 1;
    std::printf("  %-58s mean %6.0f ms, worst %6.0f ms over %zu (goal <= %.0f ms)%s\n", f.what,
                sum / static_cast<double>(f.ms.size()), worst, f.ms.size(), f.goalMs, ok ? "" : "  MISSED");
}

class Bench
{
public:
    explicit Bench(sim::SimOptions options)
    {
        // Pacing and reply delay override whatever the caller passed, so all figures are taken on
        // the same line speed. Callers choose only the other options, such as vReply.
        options.paced = true;
        options.replyDelayMs = kReplyDelayMs;
        m_options = options;
        // Needs m_options filled in, since the unit is built from it. It runs before the window
        // exists, so the device link is there from the start.
        plug();
        m_nutPort = freePort();
        QFile ports(m_dir.filePath(QStringLiteral("comports.ini")));
        ports.open(QIODevice::WriteOnly);
        // COM1 names the link, not the device behind it. That lets plug() put a new unit under the
        // same port name after pull().
        ports.write(QStringLiteral("COM1=%1\nCOM2=/dev/kestrel-bench-missing\n").arg(linkPath()).toUtf8());
        ports.close();
        QFile ini(m_dir.filePath(QStringLiteral("server.ini")));
        ini.open(QIODevice::WriteOnly);
        // The port, the UPS name and the user must agree with the queries in NutAsker and with the
        // MONITOR line written for upsmon further down.
        ini.write(QStringLiteral("[nut]\nlisten = 127.0.0.1:%1\nups = kestrel\n[user monuser]\npassword = "
                                 "secret\nprimary = true\n")
                      .arg(m_nutPort)
                      .toUtf8());
        ini.close();
        // The file holds a password, so only its owner can read or write it.
        ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        window = std::make_unique<TForm1>(m_clock, m_dir.path(), QLocale(QLocale::Russian));
        window->show();
        nut = std::make_unique<NutAsker>(m_nutPort);
    }

    QString linkPath() const { return m_dir.filePath(QStringLiteral("ups")); }
    // Builds a new unit each time, with its own log; the reconnect figures count on that to find
    // the first byte after plugging in. QFile::link does not replace an existing link, so pull()
    // has to remove the old one first.
    void plug()
    {
        ups = std::make_unique<sim::SimulatedUps>(m_options);
        ups->start();
        QFile::link(ups->devicePath(), linkPath());
    }
    void pull()
    {
        ups->pullCable();
        QFile::remove(linkPath());
    }

    // True if the condition held before the timeout. The condition is checked again and again, so
    // one that asks the server sends a query at each check.
    bool run(const std::function<bool()> &done, std::chrono::milliseconds timeout)
    {
        bool reached = false;
        bench::runUntil(done, timeout, reached);
        return reached;
    }
    // A condition that never holds uses up the whole span. A plain sleep would block the window's
    // thread, and the state being measured would stand still.
    void pause(std::chrono::milliseconds span)
    {
        run([] { return false; }, span);
    }

    // Polling alone is not enough here: the page must be enabled too. The waits during a
    // calibration test Polling by itself.
    bool polling() const { return window->SThread().Polling == 1 && window->ui.Page->isEnabled(); }
    bool paused() const { return window->SThread().Polling == 0; }

    // Time from `since` until the server answers `expected` (asked every 20 ms), or -1.
    double until(const QByteArray &expected, bench::SteadyClock::time_point since,
                 std::chrono::milliseconds limit)
    {
        QByteArray last;
        const bool seen = run(
            [&] {
                last = nut->status();
                return last == expected;
            },
            limit);
        // The limit counts from this call, but the result counts from `since`, which may lie well
        // before it. The typing run can call this about 5 s after the change, so it may return up
        // to about 15 s with a limit of 10 s.
        return seen ? bench::msSince(since) : -1;
    }

    // The reply changes before the alert goes out, so a status read prompted by "!" already finds
    // "10". Without the alert, only a status read can reveal the change. The clock starts before
    // both.
    double mainsLostToBattery(bool alert, std::chrono::milliseconds limit = 10s)
    {
        const auto at = bench::SteadyClock::now();
        ups->setReply('Q', "10");
        if (alert)
            ups->sendUnsolicited("!");
        return until("VAR kestrel ups.status \"OB\"", at, limit);
    }

    // Waits for "OL" so that the next sample starts from mains. Otherwise the next wait for "OB"
    // could match the old status at once and record almost no delay.
    void mainsBack()
    {
        ups->setReply('Q', "08");
        ups->sendUnsolicited("$");
        until("VAR kestrel ups.status \"OL\"", bench::SteadyClock::now(), 10s);
    }

    // Looks only at visible boxes, as a closed one may still be a child of the window. Null when
    // none is open, so callers check even after waiting for one.
    QMessageBox *openBox() const
    {
        for (auto *box : window->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    }

    // Opens the field's panel by way of its context menu, as a right click would. The menu is
    // hidden by hand because triggering an action from code does not close it.
    void edit(QLineEdit *field)
    {
        emit field->customContextMenuRequested(QPoint(2, 2));
        QMenu *menu = window->ui.Frame2->fieldMenu(field);
        menu->hide();
        menu->actions().first()->trigger();
    }

    // Bytes sent by the window, without the unit's replies. Compared before and after a click, it
    // shows that work on the line has begun.
    std::size_t hostCount() const
    {
        std::size_t n = 0;
        for (const auto &b : ups->log())
            n += b.fromHost ? 1 : 0;
        return n;
    }

    QByteArray hostBytesSince(bench::SteadyClock::time_point since) const
    {
        QByteArray out;
        for (const auto &b : ups->log()) {
            if (b.fromHost && b.when >= since)
                out.append(static_cast<char>(b.byte));
        }
        return out;
    }

    std::unique_ptr<sim::SimulatedUps> ups;
    std::unique_ptr<TForm1> window;
    std::unique_ptr<NutAsker> nut;
    quint16 m_nutPort = 0;

private:
    sim::SimOptions m_options;
    QTemporaryDir m_dir;
    SystemClock m_clock;
};

// Mains lost and back `n` times in a state; `enter` puts the window there, `leave` takes it out.
void measureState(Bench &b, const char *name, int n, bool alsoWithoutAlert,
                  const std::function<bool()> &enter, const std::function<void()> &leave)
{
    Figure alert{name, {}, 2000};
    // Figure keeps only a pointer, so the joined text needs a named string that lives until
    // report(read).
    const std::string byRead = std::string(name) + ", no alert (status read)";
    // The idle terminal page is expected to read the status 12 times a minute, one read every 5 s.
    // A change just after a read waits nearly that long, so 6000 ms leaves about a second for the
    // exchange and the answer.
    Figure read{byRead.c_str(), {}, 6000};
    // A state that cannot be entered costs one miss and skips both figures, and leave() is not
    // called.
    if (!enter()) {
        std::printf("  %s: could not enter the state\n", name);
        ++g_missed;
        return;
    }
    for (int i = 0; i < n; ++i) {
        // Pauses of 300, 1000 and 1700 ms for three runs, so the change does not meet the periodic
        // reads at the same point each time.
        b.pause(std::chrono::milliseconds(300 + 700 * i)); // at different phases
        const double ms = b.mainsLostToBattery(true);
        if (ms >= 0)
            alert.ms.push_back(ms);
        b.mainsBack();
        if (alsoWithoutAlert) {
            const double byReadMs = b.mainsLostToBattery(false);
            if (byReadMs >= 0)
                read.ms.push_back(byReadMs);
            b.mainsBack();
        }
    }
    leave();
    report(alert);
    if (alsoWithoutAlert)
        report(read);
}

// Given explicit directories, findExecutable searches only those and not PATH. The result is empty
// when upsmon is not installed.
QString findUpsmon()
{
    for (const char *path : {"/lib/nut/upsmon", "/usr/lib/nut/upsmon"}) {
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    }
    return QStandardPaths::findExecutable(QStringLiteral("upsmon"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

// The key code is an offset from Key_A, so `key` must be a capital letter: 'B' gives Key_A + 1.
// The event goes straight to Memo1 and needs no focus.
void typeKey(TForm1 &window, char key)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (key - 'A'), Qt::NoModifier, QString(QLatin1Char(key)));
    QApplication::sendEvent(window.ui.Memo1, &press);
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, whose constructor chooses the platform plugin. The last
    // argument overrides a value already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    std::printf("bench_stale: the window with server.ini, unit paced at 2400 bit/s, reply delay %d ms\n",
                kReplyDelayMs);
    bench::printLoad("before");
    constexpr int kRuns = 3;
    {
        Bench b({});
        auto &f = b.window->ui;
        // Every figure starts from a polling window and a server that says "OL". If that does not
        // come within 60 s nothing can be measured, and exit code 2 tells this apart from missed
        // goals.
        if (!b.run([&] { return b.polling() && b.nut->status() == "VAR kestrel ups.status \"OL\""; }, 60s))
            return 2;

        measureState(
            b, "polling", kRuns, false, [] { return true; }, [] {});
        // leave is empty on purpose of order: the typing and idle-minute blocks below carry on
        // from this page.
        measureState(
            b, "terminal page, idle", kRuns, true,
            [&] {
                f.Page->setCurrentIndex(1);
                return b.run([&] { return b.paused(); }, 10s);
            },
            [] {});
        {
            // Keys typed every 300 ms while the unit changes.
            Figure typing{"terminal page, a key every 300 ms", {}, 2000};
            for (int i = 0; i < kRuns; ++i) {
                bench::SteadyClock::time_point changed{};
                double ms = -1;
                for (int k = 0; k < 20 && ms < 0; ++k) {
                    typeKey(*b.window, 'B');
                    // The change follows the fourth, fifth or sixth key, for i = 0, 1 and 2, so it
                    // always arrives amid typing.
                    if (k == 3 + i) {
                        changed = bench::SteadyClock::now();
                        b.ups->setReply('Q', "10");
                        b.ups->sendUnsolicited("!");
                    }
                    b.pause(300ms);
                    // Asked once per key, first after two pauses, so the smallest possible sample
                    // is about 600 ms and the grain about 300 ms.
                    if (k > 3 + i && b.nut->status() == "VAR kestrel ups.status \"OB\"")
                        ms = bench::msSince(changed);
                }
                if (ms < 0)
                    ms = b.until("VAR kestrel ups.status \"OB\"", changed, 10s);
                if (ms >= 0)
                    typing.ms.push_back(ms);
                b.mainsBack();
            }
            report(typing);
        }
        {
            // A minute on the terminal page, idle: the bytes the status reads add.
            b.pause(6s);
            const auto start = bench::SteadyClock::now();
            b.pause(60s);
            const QByteArray added = b.hostBytesSince(start);
            // Compares content as well as length: 11 reads, 13 reads or one foreign byte among
            // them all miss the goal.
            const bool ok = added == QByteArray(12, 'Q');
            g_missed += ok ? 0 : 1;
            std::printf("  %-58s %lld bytes: \"%s\" (goal: 12 \"Q\" and nothing else)%s\n",
                        "terminal page idle for a minute", static_cast<long long>(added.size()),
                        added.constData(), ok ? "" : "  MISSED");
        }
        {
            Figure entry{"the calibration page's entry (\"1\", 1600 ms, \"1\")", {}, 2000};
            for (int i = 0; i < kRuns; ++i) {
                // The first run enters straight from the terminal page. Later runs go back to page
                // 0 and wait for polling, since the entry only runs again when the page is entered
                // anew.
                f.Page->setCurrentIndex(i == 0 ? 2 : 0);
                if (i > 0) {
                    b.run([&] { return b.polling(); }, 10s);
                    f.Page->setCurrentIndex(2);
                }
                // Pauses of 250, 850 and 1450 ms, all shorter than the 1600 ms wait in the entry,
                // so the mains fail while it is still under way.
                b.pause(std::chrono::milliseconds(250 + 600 * i));
                const double ms = b.mainsLostToBattery(true);
                if (ms >= 0)
                    entry.ms.push_back(ms);
                b.run([&] { return b.polling(); }, 10s);
                b.mainsBack();
            }
            report(entry);
        }
        // The widget must be the panel that this field's menu opens; with another one the wait for
        // it to show times out and the state counts as not entered.
        const auto panel = [&](const char *name, QLineEdit *field, QWidget *panelWidget, QPushButton *close) {
            measureState(
                b, name, kRuns, true,
                [&] {
                    b.edit(field);
                    return b.run([&] { return panelWidget->isVisible() && b.paused(); }, 10s);
                },
                [&] {
                    close->click();
                    b.run([&] { return b.polling(); }, 10s);
                });
        };
        panel("an open text panel", f.Frame2->LE1, f.Pizm1, f.esc1);
        panel("an open step panel", f.Frame2->LE10, f.PIzm2, f.Ok2);
        panel("an open register panel", f.Frame2->LE14, f.PIzm3, f.esc3);
        {
            Figure repair{"the repair's stepping", {}, 2000};
            Figure calibration{"a calibration", {}, 2000};
            for (int i = 0; i < kRuns; ++i) {
                b.ups->setReply('0', "8A"); // 38 steps
                // click() does nothing on a disabled button, so the repair could not start before
                // this holds.
                b.run([&] { return f.KalibButton2->isEnabled(); }, 10s);
                const std::size_t before = b.hostCount();
                f.KalibButton2->click();
                // This depends on the click returning with the box still open. A box that ran its
                // own loop inside the handler would hold the bench at the click.
                b.run([&] { return b.openBox() != nullptr; }, 5s);
                if (QMessageBox *box = b.openBox())
                    box->button(QMessageBox::Ok)->click();
                // More than six new bytes from the window show that the repair is really talking
                // to the unit before the mains fail.
                b.run([&] { return b.hostCount() > before + 6; }, 10s);
                b.pause(std::chrono::milliseconds(1000 + 500 * i)); // well into the stepping
                const auto at = bench::SteadyClock::now();
                b.ups->setReply('Q', "10");
                b.ups->sendUnsolicited("!");
                // The unit answers "10" here, which reads as plain "OB" elsewhere, yet "OB CAL" is
                // expected during the repair. The calibration below expects the same text from the
                // reply "11".
                const double ms = b.until("VAR kestrel ups.status \"OB CAL\"", at, 20s);
                if (ms >= 0)
                    repair.ms.push_back(ms);
                // The calibration the repair started is cancelled; then one of its own, with polling.
                b.run([&] { return b.ups->calibrating() && b.window->SThread().Polling == 1; }, 60s);
                f.Cancel->click();
                // The calibration has to be over first, because mainsBack() waits for exactly
                // "OL".
                b.run([&] { return b.polling() && !b.ups->calibrating(); }, 10s);
                b.mainsBack();
                b.run([&] { return f.KalibButton1->isEnabled(); }, 10s);
                f.KalibButton1->click();
                b.run([&] { return b.ups->calibrating() && b.window->SThread().Polling == 1; }, 10s);
                b.pause(std::chrono::milliseconds(200 + 500 * i));
                const auto lost = bench::SteadyClock::now();
                b.ups->setReply('Q', "11");
                b.ups->sendUnsolicited("!");
                const double cal = b.until("VAR kestrel ups.status \"OB CAL\"", lost, 10s);
                if (cal >= 0)
                    calibration.ms.push_back(cal);
                f.Cancel->click();
                b.run([&] { return b.polling() && !b.ups->calibrating(); }, 10s);
                b.mainsBack();
            }
            report(repair);
            report(calibration);
        }
        {
            // A stock upsmon as primary, the window on the terminal page: low battery to SHUTDOWNCMD.
            const QString upsmon = findUpsmon();
            // A missing upsmon prints a hint but is not counted as a miss.
            if (upsmon.isEmpty()) {
                std::printf("  upsmon not found: install nut-client\n");
            } else {
                QTemporaryDir state;
                const QString flag = state.filePath(QStringLiteral("shutdown-ran"));
                QFile conf(state.filePath(QStringLiteral("upsmon.conf")));
                conf.open(QIODevice::WriteOnly);
                // SHUTDOWNCMD only touches a file, so the machine running the bench stays up and
                // the file's appearance marks the moment. The last arg() fills %2 and %3 in one
                // pass, so a percent sign in the first path cannot be taken for a placeholder.
                conf.write(
                    QStringLiteral("MONITOR kestrel@127.0.0.1:%1 1 monuser secret primary\nMINSUPPLIES 1\n"
                                   "SHUTDOWNCMD \"/usr/bin/touch %2\"\nPOLLFREQ 5\nPOLLFREQALERT 1\n"
                                   "HOSTSYNC 2\nDEADTIME 15\nFINALDELAY 0\nPOWERDOWNFLAG %3\n")
                        .arg(b.m_nutPort)
                        .arg(flag, state.filePath(QStringLiteral("killpower")))
                        .toUtf8());
                conf.close();
                conf.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                QProcess process;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                // These three point upsmon at the temporary directory for its configuration, state
                // and PID files, away from an installed upsmon's own.
                env.insert(QStringLiteral("NUT_CONFPATH"), state.path());
                env.insert(QStringLiteral("NUT_STATEPATH"), state.path());
                env.insert(QStringLiteral("NUT_ALTPIDPATH"), state.path());
                process.setProcessEnvironment(env);
                process.setProcessChannelMode(QProcess::MergedChannels);
                process.setStandardOutputFile(state.filePath(QStringLiteral("upsmon.log")));
                // -D keeps upsmon in the foreground and -p keeps it from splitting into two
                // processes, so terminate() reaches the process that does the work.
                process.start(upsmon, {QStringLiteral("-D"), QStringLiteral("-p")});
                process.waitForStarted(10'000);
                // One login means that upsmon has connected and been accepted; before that a low
                // battery would go unseen.
                b.run([&] { return b.nut->ask("GET NUMLOGINS kestrel") == "NUMLOGINS kestrel 1"; }, 20s);
                f.Page->setCurrentIndex(1);
                b.run([&] { return b.paused(); }, 10s);
                b.pause(2s);
                // The unit is already on battery when the clock starts, so the figure covers only
                // the step from low battery to the command.
                b.mainsLostToBattery(true);
                b.pause(3s);
                const auto low = bench::SteadyClock::now();
                b.ups->setReply('Q', "50");
                b.ups->sendUnsolicited("%");
                Figure shutdown{"low battery to upsmon's SHUTDOWNCMD, terminal page", {}, 5000};
                // The wait is far longer than the 5000 ms goal, so a late shutdown is reported
                // with its time and not as unmeasured.
                if (b.run([&] { return QFile::exists(flag); }, 30s))
                    shutdown.ms.push_back(bench::msSince(low));
                report(shutdown);
                process.terminate();
                process.waitForFinished(5000);
            }
        }
        b.window->close();
    }
    {
        // A fresh window: a silent unit, and a reconnect.
        Bench b({});
        if (!b.run([&] { return b.polling() && b.nut->status() == "VAR kestrel ups.status \"OL\""; }, 60s))
            return 2;
        Figure silent{"silent unit to DATA-STALE (NUT's own driver: 3.2 s)", {}, 3000};
        for (int i = 0; i < kRuns; ++i) {
            b.pause(std::chrono::milliseconds(500 + 450 * i));
            const auto at = bench::SteadyClock::now();
            b.ups->setFault(sim::Fault::Silent);
            const double ms = b.until("ERR DATA-STALE", at, 10s);
            if (ms >= 0)
                silent.ms.push_back(ms);
            b.ups->setFault(sim::Fault::None);
            // The next sample must start from a fresh status, or it would find DATA-STALE still
            // standing and end at once.
            b.until("VAR kestrel ups.status \"OL\"", bench::SteadyClock::now(), 20s);
        }
        report(silent);
        Figure back{"reconnect: the port open (first \"Y\") to a fresh status", {}, 1000};
        Figure openPause{"reconnect: device back to the first \"Y\" (retry, 1000 ms open pause)", {}, 4200};
        for (int i = 0; i < kRuns; ++i) {
            b.pull();
            // Waits until the server has given up the old unit's status, so what it says after
            // plugging in comes from the new one.
            b.until("ERR DATA-STALE", bench::SteadyClock::now(), 5s);
            b.pause(500ms);
            const auto plugged = bench::SteadyClock::now();
            b.plug();
            // The status was "OL" before the pull, so "OB" can only come from a read of the new
            // unit.
            b.ups->setReply('Q', "10");
            bool onBattery = b.run([&] { return b.nut->status() == "VAR kestrel ups.status \"OB\""; }, 20s);
            const auto log = b.ups->log();
            const auto first =
                std::find_if(log.begin(), log.end(), [](const sim::LoggedByte &x) { return x.fromHost; });
            // Without a byte from the window, `first` is the end of the log and must not be
            // dereferenced.
            if (onBattery && first != log.end()) {
                // When the server answered first "OB": measured from the first byte on the line.
                const double sinceOpen = bench::msSince(first->when);
                // The first byte splits the reconnect in two. Plugged in at 0, first byte at 3100
                // ms and "OB" at 3700 ms give 3100 for openPause and 600 for back.
                back.ms.push_back(sinceOpen);
                openPause.ms.push_back(
                    std::chrono::duration<double, std::milli>(first->when - plugged).count());
            }
            b.mainsBack();
        }
        report(back);
        report(openPause);
        b.window->close();
    }
    {
        // The jumper box of a second-generation unit.
        sim::SimOptions gen2;
        gen2.vReply = "HQ";
        Bench b(gen2);
        if (!b.run([&] { return b.polling() && b.nut->status() == "VAR kestrel ups.status \"OL\""; }, 60s))
            return 2;
        measureState(
            b, "the jumper box", kRuns, true,
            [&] {
                b.window->ui.Page->setCurrentIndex(2);
                return b.run([&] { return b.openBox() != nullptr; }, 10s);
            },
            [&] {
                // The box may have closed or never opened, hence the check; polling must be back
                // before the window is closed.
                if (QMessageBox *box = b.openBox())
                    box->accept();
                b.run([&] { return b.polling(); }, 10s);
            });
        b.window->close();
    }
    bench::printLoad("after");
    std::printf("  %s\n", g_missed == 0 ? "all goals met" : "some goals MISSED");
    // 0 when all goals were met, 1 when any was missed; the early returns use 2.
    return g_missed == 0 ? 0 : 1;
}
