// The window's settings are written by the file writer, never by the GUI thread: while the
// writer is busy the file keeps its old bytes, and the close still leaves the new ones.
#include "common/Clock.h"
#include "monitor/Monitor.h"
#include "records/FileWriter.h"
#include "ui/MainWindow.h"

#include <QCheckBox>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

TEST(WindowSettings, AreSavedByTheWriterNotByTheGuiThread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile ports(dir.filePath(QStringLiteral("comports.ini")));
    ASSERT_TRUE(ports.open(QIODevice::WriteOnly));
    ports.write("COM1=/dev/kestrel-no-such-tty\nCOM2=/dev/kestrel-no-such-tty-2\n");
    ports.close();
    const QString ini = dir.filePath(QStringLiteral("kestrel.ini"));
    SystemClock clock;
    TForm1 window(clock, dir.path(), QLocale::c());
    const QByteArray atStart = readFile(ini);
    ASSERT_EQ(atStart, QByteArray("1\r\n1\r\n")) << "made at the start";
    window.ui.Auto->setChecked(false);

    // The writer is held up in a slow write; the close hands the settings over and waits for it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> busy{false};
    window.monitor().writer().post([&busy, released] {
        busy = true;
        released.wait();
    });
    while (!busy)
        std::this_thread::sleep_for(1ms);
    QByteArray whileBusy;
    std::thread disk([&] {
        std::this_thread::sleep_for(500ms);
        whileBusy = readFile(ini);
        release.set_value();
    });
    window.FormClose();
    disk.join();
    EXPECT_EQ(whileBusy, atStart) << "the GUI thread wrote nothing itself";
    EXPECT_EQ(readFile(ini), QByteArray("0\r\n1\r\n")) << "the writer wrote it before the close ended";
}

} // namespace
