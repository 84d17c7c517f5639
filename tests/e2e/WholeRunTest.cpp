#include "common/Clock.h"
#include "common/Cp1251.h"
#include "monitor/Monitor.h"
#include "protocol/PollLoop.h"
#include "records/DayGrid.h"
#include "sim/SimulatedUps.h"
#include "support/GuiWait.h"
#include "ui/MainWindow.h"
#include "ui/StatusFrame.h"
#include "unit/UnitState.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// A working directory whose comports.ini puts a simulated unit on COM1 and a silent one on
// COM2, as a user would set it up.
class WholeRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::SimOptions o;
        o.replyDelayMs = 3;
        ups = std::make_unique<sim::SimulatedUps>(o);
        spare = std::make_unique<sim::SimulatedUps>(o);
        ASSERT_TRUE(ups->start());
        ASSERT_TRUE(spare->start());
        spare->setFault(sim::Fault::Silent);
        QFile ini(dir.filePath(QStringLiteral("comports.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("COM1=%1\nCOM2=%2\n").arg(ups->devicePath(), spare->devicePath()).toUtf8());
    }

    QString file(const QString &name) const { return dir.filePath(name); }

    // The unit reads its line on its own thread: give the last byte time to arrive.
    QByteArray receivedAfterClose() const
    {
        waitFor([&] { return ups->received().endsWith('R'); }, 2s);
        return ups->received();
    }

    QTemporaryDir dir;
    std::unique_ptr<sim::SimulatedUps> ups;
    std::unique_ptr<sim::SimulatedUps> spare;
    SystemClock clock;
};

} // namespace

TEST_F(WholeRun, FindsTheUnitShowsItsValuesAndSaysGoodbyeLast)
{
    auto window = std::make_unique<TForm1>(clock, dir.path(), QLocale::c());
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->ui.Panel->isVisible(); }, 20s)) << "the working window appears";
    EXPECT_FALSE(window->ui.Slash->isVisible());
    EXPECT_TRUE(window->ui.Page->isVisible());
    EXPECT_EQ(window->ui.Frame1->LE0->text(), QStringLiteral("SMART-UPS 700III"));
    EXPECT_EQ(window->ui.Frame1->LE13->text(), QStringLiteral("229.4"));
    EXPECT_EQ(window->Generation(), 3);

    // Alerts between replies and inside them become time-stamped messages; polling goes on.
    ups->sendUnsolicited(QByteArray(3000, '!') + "%");
    ASSERT_TRUE(
        waitFor([&] { return window->ui.Errors->toPlainText().contains(QStringLiteral("разряжена")); }, 10s));
    const int sent = static_cast<int>(ups->received().size());
    ASSERT_TRUE(waitFor([&] { return ups->received().size() >= sent + 2; }, 5s))
        << "polling goes on after an alert storm";

    window->close();
    EXPECT_TRUE(window->closed());
    const QByteArray received = receivedAfterClose();
    ASSERT_FALSE(received.isEmpty());
    EXPECT_EQ(received.back(), 'R') << "R is the last byte the UPS receives";
    EXPECT_EQ(readFile(file(QStringLiteral("kestrel.ini"))), QByteArray("1\r\n1\r\n"));
    const QByteArray log = readFile(file(QStringLiteral("report.txt")));
    EXPECT_TRUE(fromCp1251(log).contains(QStringLiteral("-----------Запуск программы-----------\r\n")));
    EXPECT_TRUE(fromCp1251(log).contains(QStringLiteral(" разряжена батарея\r\n")));
}

// An alert that comes between two exchanges is found by the drain before the next command (not
// in a reply) and still reaches the message log, not only the window.
TEST_F(WholeRun, AnAlertFoundByTheDrainReachesTheLogFile)
{
    auto window = std::make_unique<TForm1>(clock, dir.path(), QLocale::c());
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->ui.Panel->isVisible(); }, 20s));
    // The exchange ends 71 ms after a reply's last byte; the next step sleeps 50 ms and then
    // drains for at least 71 ms. A byte sent 150 ms after a reply arrives inside that window.
    auto unitLineEnds = [&] {
        int count = 0;
        for (const auto &b : ups->log())
            count += !b.fromHost && b.byte == '\n' ? 1 : 0;
        return count;
    };
    const int before = unitLineEnds();
    ASSERT_TRUE(waitFor([&] { return unitLineEnds() > before; }, 5s));
    ups->sendUnsolicited("%", 150);
    ASSERT_TRUE(waitFor(
        [&] {
            return fromCp1251(readFile(file(QStringLiteral("report.txt"))))
                .contains(QStringLiteral(" разряжена батарея\r\n"));
        },
        5s));
    EXPECT_TRUE(waitFor(
        [&] { return window->ui.Errors->toPlainText().contains(QStringLiteral(" разряжена батарея")); }, 2s));
    // The unit model counts it too, for the notifications and the servers.
    EXPECT_TRUE(waitFor(
        [&] {
            const UnitSnapshotPtr unit = window->monitor().unit().snapshot();
            return unit->alerts.count('%') == 1 && unit->alerts.at('%') >= 1;
        },
        2s));
}

TEST_F(WholeRun, ClosingDuringTheSearchNeitherHangsNorCrashes)
{
    // Before the search, in the first open pause, in the second, at the probe, in the first pass.
    for (auto delay : {10ms, 700ms, 1600ms, 3200ms, 4500ms}) {
        auto window = std::make_unique<TForm1>(clock, dir.path(), QLocale::c());
        window->show();
        waitFor([] { return false; }, delay);
        const auto t0 = std::chrono::steady_clock::now();
        window->close();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << "closing after " << delay.count() << " ms";
        window.reset();
        const QByteArray received = receivedAfterClose();
        if (!received.isEmpty()) {
            EXPECT_EQ(received.back(), 'R') << "after " << delay.count() << " ms";
        }
        ups->clearLog();
    }
}

// The program as a user starts it: with its window, or as a service without one (no display
// variable at all). Both must keep the same records and say goodbye the same way.
struct StartMode
{
    const char *name;
    QStringList arguments;
    bool headless;
};

class WholeProgram : public WholeRun, public ::testing::WithParamInterface<StartMode>
{
};

TEST_P(WholeProgram, SigtermSavesTheSettingsAndTheDayAndSendsR)
{
    const QString binary = QStringLiteral(KESTREL_PROGRAM);
    if (!QFile::exists(binary))
        GTEST_SKIP() << "the program is not built next to the tests";
    QProcess kestrel;
    kestrel.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (GetParam().headless) {
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    kestrel.setProcessEnvironment(env);
    kestrel.start(binary, GetParam().arguments);
    ASSERT_TRUE(kestrel.waitForStarted(5000));
    auto cleanup = qScopeGuard([&] {
        if (kestrel.state() != QProcess::NotRunning) {
            kestrel.kill();
            kestrel.waitForFinished(5000);
        }
    });
    // Search, first pass and a few poll cycles.
    ASSERT_TRUE(ups->waitForReceived(120, 40000));
    const QDateTime before = QDateTime::currentDateTime();
    ASSERT_TRUE(ups->waitForReceived(static_cast<int>(ups->received().size()) + 60, 40000));
    const QDateTime after = QDateTime::currentDateTime();
    if (GetParam().headless) {
        // A second service on the same folder is refused by the folder's lock, files untouched.
        const QByteArray log = readFile(file(QStringLiteral("report.txt")));
        QProcess second;
        second.setWorkingDirectory(dir.path());
        second.setProcessEnvironment(env);
        second.start(binary, GetParam().arguments);
        ASSERT_TRUE(second.waitForFinished(10000));
        EXPECT_EQ(second.exitCode(), 1);
        EXPECT_TRUE(second.readAllStandardError().contains("in use")) << "one line says why";
        EXPECT_EQ(readFile(file(QStringLiteral("report.txt"))), log);
    }
    kestrel.terminate(); // SIGTERM
    ASSERT_TRUE(kestrel.waitForFinished(10000));
    EXPECT_EQ(kestrel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kestrel.exitCode(), 0);

    EXPECT_EQ(receivedAfterClose().back(), 'R');
    EXPECT_EQ(readFile(file(QStringLiteral("kestrel.ini"))), QByteArray("1\r\n1\r\n"));
    // The day file holds mains readings in the rows of the moments they were taken.
    const QString day = file(dayFileName(after.date()));
    const QList<QByteArray> lines = readFile(day).split('\n');
    ASSERT_EQ(lines.size(), 23051) << "23,050 lines, each ended by CR LF";
    auto mainsAt = [&](int row) { return lines.at(2 + 1 * kDayRows + row).trimmed(); };
    int filled = 0;
    for (int row = CurrentSlot(before.time()) + 1; row <= CurrentSlot(after.time()) + 1; ++row) {
        if (!mainsAt(row).isEmpty()) {
            EXPECT_EQ(mainsAt(row), QByteArray("229.4"));
            ++filled;
        }
    }
    EXPECT_GT(filled, 0);
    EXPECT_TRUE(mainsAt(0) == QByteArray("\xCD\xE0\xEF\xF0\xFF\xE6\xE5\xED\xE8\xE5 \xF1\xE5\xF2\xE8"))
        << "the column header stays in row 0";
    // Every reading went into the day file: nothing was stored after its last save, so no
    // journal of unsaved readings is left behind.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("readings.journal"))));
    // report.txt: the start line, in the file's own encoding, whatever the mode.
    const QStringList log =
        fromCp1251(readFile(file(QStringLiteral("report.txt")))).split(QStringLiteral("\r\n"));
    EXPECT_EQ(log.filter(QStringLiteral("-----------Запуск программы-----------")).size(), 1);
    if (GetParam().headless) {
        // Without a window the messages go to standard output, one UTF-8 line each.
        const QString out = QString::fromUtf8(kestrel.readAllStandardOutput());
        EXPECT_TRUE(out.contains(QStringLiteral("Найден UPS SMART-UPS 700III поколения. Идет опрос...\n")))
            << out.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, WholeProgram,
                         ::testing::Values(StartMode{"Window", {}, false},
                                           StartMode{"Headless", {QStringLiteral("--headless")}, true}),
                         [](const ::testing::TestParamInfo<StartMode> &info) {
                             return std::string(info.param.name);
                         });

// A second start on the folder, as from the menu while the first sits in the tray: the second
// hands over and leaves without touching a file; the first goes on, and every reading it took
// is on disk once both are gone.
TEST_F(WholeRun, ASecondStartHandsOverAndLeavesTheFirstOnesFilesAlone)
{
    const QString binary = QStringLiteral(KESTREL_PROGRAM);
    if (!QFile::exists(binary))
        GTEST_SKIP() << "the program is not built next to the tests";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    auto start = [&](QProcess &kestrel) {
        kestrel.setWorkingDirectory(dir.path());
        kestrel.setProcessEnvironment(env);
        kestrel.start(binary, {});
        return kestrel.waitForStarted(5000);
    };
    QProcess first;
    QProcess second;
    auto cleanup = qScopeGuard([&] {
        for (QProcess *kestrel : {&second, &first}) {
            if (kestrel->state() != QProcess::NotRunning) {
                kestrel->kill();
                kestrel->waitForFinished(5000);
            }
        }
    });
    ASSERT_TRUE(start(first));
    ASSERT_TRUE(ups->waitForReceived(120, 40000)); // search and first pass
    const QDateTime before = QDateTime::currentDateTime();
    ASSERT_TRUE(ups->waitForReceived(static_cast<int>(ups->received().size()) + 60, 40000));
    const QByteArray log = readFile(file(QStringLiteral("report.txt")));
    ASSERT_TRUE(fromCp1251(log).contains(QStringLiteral("Запуск программы")));

    ASSERT_TRUE(start(second));
    const bool secondLeft = second.waitForFinished(20000);
    EXPECT_TRUE(secondLeft) << "the second start hands over and ends";
    if (secondLeft) {
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << "the first said it shows its window";
    }
    EXPECT_EQ(readFile(file(QStringLiteral("report.txt"))), log) << "no start line of a second run";
    EXPECT_EQ(first.state(), QProcess::Running);

    // Readings on, across whole 15-second marks, then the first closes as usual.
    ASSERT_TRUE(waitFor([&] { return QDateTime::currentDateTime() >= before.addSecs(40); }, 60s));
    const QDateTime after = QDateTime::currentDateTime();
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
    if (second.state() != QProcess::NotRunning) { // only when it did not hand over
        second.terminate();
        second.waitForFinished(10000);
    }

    const QList<QByteArray> lines = readFile(file(dayFileName(after.date()))).split('\n');
    ASSERT_EQ(lines.size(), 23051);
    auto mainsAt = [&](int row) { return lines.at(2 + 1 * kDayRows + row).trimmed(); };
    // Every mark the first polled through from before the second start to its close.
    for (int row = CurrentSlot(before.time()) + 2; row <= CurrentSlot(after.time()); ++row)
        EXPECT_EQ(mainsAt(row), QByteArray("229.4")) << "row " << row;
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("readings.journal"))));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("kestrel.lock")))) << "the lock goes with its owner";
}
