// Takes a picture of every page of the working window against the simulated UPS, for the
// README. Runs offscreen: kestrel-screenshots OUTPUT_DIR
#include "DemoDay.h"
#include "DemoYear.h"
#include "battery/BatteryKeeper.h"
#include "battery/BatteryLog.h"
#include "common/Clock.h"
#include "monitor/Monitor.h"
#include "records/DayFile.h"
#include "sim/SimulatedUps.h"
#include "ui/DayChartWindow.h"
#include "ui/HistoryPage.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Keeps the event loop turning while it waits, so timers, device input and repaints go on; a plain
// sleep would freeze the window being photographed.
void waitMs(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication is built, which is when Qt picks its platform plugin. A
    // value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(out);

    // The demo's made-up year (day files and battery.csv), so the battery page has a history.
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    // The fixed seed repeats the same random draws on each run, though the dates still move with
    // today.
    const kestrel::tools::DemoYear year = kestrel::tools::demoYear(
        QDate::currentDate(), 12, [&](const QDate &day, const kestrel::DayGrid &grid) {
            kestrel::SaveDay(work.filePath(kestrel::dayFileName(day)), grid);
        });
    kestrel::BatteryLog log(work.filePath(QString::fromLatin1(kestrel::BatteryLog::kFileName)));
    for (const kestrel::BatteryEvent &e : year.events)
        log.append(e);

    kestrel::sim::SimOptions options;
    options.demoMotion = true;
    // The simulated unit gets the same battery date as the made-up history, so the two agree.
    options.batteryFitted = year.fitted;
    kestrel::sim::SimulatedUps ups(options);
    if (!ups.start())
        return 1;
    // Written only after the simulator has started, since it needs the device path, and closed
    // before the window is built on this folder, so the text is on disk by then.
    QFile ini(work.filePath(QStringLiteral("comports.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write(QStringLiteral("COM1=%1\n").arg(ups.devicePath()).toUtf8());
    ini.close();

    kestrel::SystemClock clock;
    kestrel::TForm1 window(clock, work.path(), QLocale(QLocale::Russian, QLocale::Russia));
    window.show();
    waitMs(1500);
    window.grab().save(out + QStringLiteral("/start.png"));
    QElapsedTimer t;
    t.start();
    // Gives the panel up to 30 seconds to appear; after that the run carries on regardless and
    // photographs whatever is shown.
    while (!window.ui.Panel->isVisible() && t.elapsed() < 30000)
        waitMs(50);
    ups.sendUnsolicited("!");
    waitMs(8000); // a full poll cycle: every field filled
    for (int page = 0; page < window.ui.Page->count(); ++page) {
        window.ui.Page->setCurrentIndex(page);
        // Lets the newly chosen page lay itself out and paint before it is grabbed.
        waitMs(300);
        const QString name = out + QStringLiteral("/page-%1.png").arg(page);
        if (!window.grab().save(name))
            return 1;
        std::printf("%s\n", qPrintable(name));
    }

    // Another day, narrowed to the evening, and its chart.
    const QDate before = QDate::currentDate().addDays(-1);
    // The made-up year already ends with yesterday, so this day takes the place of that one. Its
    // mains drop by 9 between 18:00 and 21:00, which is the range picked below.
    if (!kestrel::SaveDay(work.filePath(kestrel::dayFileName(before)), kestrel::tools::demoDay()))
        return 1;
    window.ui.Page->setCurrentIndex(kestrel::ui::HistoryPage::kPageIndex);
    window.ui.name->setDate(before);
    // Both ends of the range are filled in before the click, because click() runs the connected
    // handlers at once.
    window.ui.SMask->setText(QStringLiteral("18:00:00"));
    window.ui.FMask->setText(QStringLiteral("21:00:00"));
    window.ui.b1->click();
    waitMs(300);
    if (!window.grab().save(out + QStringLiteral("/history-range.png")))
        return 1;
    window.ui.b2->click();
    window.ui.ChartButton->click();
    // Asked for only after the click that opens a chart; the pointer is tested before use, so a
    // chart that never opened ends the run with 1.
    kestrel::ui::DayChartWindow *chart = window.history().lastChart();
    waitMs(800);
    if (!chart || !chart->grab().save(out + QStringLiteral("/chart.png")))
        return 1;
    std::printf("%s\n%s\n", qPrintable(out + QStringLiteral("/history-range.png")),
                qPrintable(out + QStringLiteral("/chart.png")));
    // Locals are destroyed in reverse order, so the window goes before the simulated unit and the
    // temporary folder it works with.
    window.close();
    return 0;
}
