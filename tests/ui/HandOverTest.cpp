#include "common/Clock.h"
#include "common/InstanceHandOver.h"
#include "sim/SimulatedUps.h"
#include "support/GuiWait.h"
#include "ui/Form1Layout.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// What a second start does, from a thread of its own while this one runs the window's loop.
int askFromElsewhere(const QString &folder, std::chrono::milliseconds within)
{
    std::atomic<int> answer{-1};
    std::thread second([&] { answer = files::askRunningInstanceToShow(folder, within) ? 1 : 0; });
    waitFor([&] { return answer != -1; }, within + 10s);
    second.join();
    return answer;
}

} // namespace

// The window put away (the tray's "Свернуть") comes back in front when a second start on its
// folder asks, and the tray's item follows; with nobody listening the ask ends in bounded time.
TEST(HandOver, ASecondStartBringsTheWindowBackAndNoAnswerEndsTheAsk)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    sim::SimulatedUps silent;
    ASSERT_TRUE(silent.start());
    silent.setFault(sim::Fault::Silent);
    QFile ini(dir.filePath(QStringLiteral("comports.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("COM1=%1\nCOM2=%1\n").arg(silent.devicePath()).toUtf8());
    ini.close();
    SystemClock clock;
    {
        TForm1 window(clock, dir.path(), QLocale::c());
        window.show();
        files::HandOverServer server(dir.path());
        ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
        QObject::connect(&server, &files::HandOverServer::showRequested, &window, &TForm1::bringToFront);

        window.ui.N8->trigger();
        ASSERT_TRUE(waitFor([&] { return window.isMinimized() || !window.isVisible(); }, 5s));
        ASSERT_EQ(window.ui.N8->text(), QStringLiteral("Восстановить"));

        EXPECT_EQ(askFromElsewhere(dir.path(), 10s), 1);
        EXPECT_TRUE(waitFor([&] { return window.isVisible() && !window.isMinimized(); }, 5s));
        EXPECT_EQ(window.ui.N8->text(), QStringLiteral("Свернуть"));
        window.close();
    }
    EXPECT_EQ(askFromElsewhere(dir.path(), 500ms), 0) << "nobody holds the folder any more";
}
