/*
 * Drives the whole main window on a temporary data folder and checks what a user would meet:
 * start-up panels, message boxes, the message list, saved settings and the accessibility tree.
 * Each test writes comports.ini before it builds the window, and that file decides the run: ports
 * held by someone else, devices that do not exist, or a simulated unit that stays silent. Results
 * of the port search come from another thread, so they are awaited with waitFor and never read
 * straight after show().
 */
#include "ui/MainWindow.h"

#include "common/Clock.h"
#include "common/Cp1251.h"
#include "common/FilePlaces.h"
#include "link/SerialDevice.h"
#include "sim/SimulatedUps.h"
#include "support/GuiWait.h"
#include "support/PtyPeer.h"
#include "ui/TrayIcon.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// A failed ASSERT here leaves only this helper, and the calling test goes on with its failure
// recorded. The bytes are flushed when the QFile goes out of scope, so a window built afterwards
// reads the complete file.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Gives the first visible box among the window's descendants, or null. Hidden boxes are passed
// over, because a closed one may still exist as a child.
QMessageBox *openBox(QWidget *window)
{
    for (auto *box : window->findChildren<QMessageBox *>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

// Depth-first search of the accessibility tree for an object of that name and role.
QAccessibleInterface *findAccessible(QAccessibleInterface *node, const QString &name, QAccessible::Role role)
{
    // Covers both a null root from the caller and a null child met during the descent.
    if (!node)
        return nullptr;
    if (node->role() == role && node->text(QAccessible::Name) == name)
        return node;
    for (int i = 0; i < node->childCount(); ++i) {
        // The first match in tree order wins; a branch without one gives null and the next sibling
        // is tried.
        if (auto *found = findAccessible(node->child(i), name, role))
            return found;
    }
    return nullptr;
}

// Every test gets a fresh fixture and so an empty folder of its own. The clock and folder are
// members, so they outlive the windows that the test bodies create on them.
class MainWindowTest : public ::testing::Test
{
protected:
    // The fixed date gives the day file its name: 15.12.2026 becomes 151226.
    ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(10, 30, 5))};
    QTemporaryDir dir;
    QString file(const QString &name) const { return dir.filePath(name); }
};

} // namespace

TEST_F(MainWindowTest, StartsUpInOrderAndWarnsOnceAboutEachBusyPort)
{
    // Another program holds both ports.
    PtyPeer one, two;
    ASSERT_TRUE(one.ok() && two.ok());
    // Declared before the window and therefore destroyed after it, so both ports stay busy through
    // the first search and the retry.
    SerialDevice holderOne, holderTwo;
    ASSERT_TRUE(holderOne.open(one.path().toStdString()) && holderTwo.open(two.path().toStdString()));
    writeFile(file(QStringLiteral("comports.ini")),
              QStringLiteral("COM1=%1\nCOM2=%2\n").arg(one.path(), two.path()).toUtf8());
    TForm1 window(clock, dir.path(), QLocale::c());
    window.show();
    // Before the search: files written, page 0 active, only the start-up panel shown.
    EXPECT_EQ(readFile(file(QStringLiteral("kestrel.ini"))), QByteArray("1\r\n1\r\n"));
    EXPECT_EQ(readFile(file(QStringLiteral("151226"))).size(), 92247);
    // The report is stored in Windows-1251, so it is decoded before the Cyrillic text is compared.
    EXPECT_TRUE(fromCp1251(readFile(file(QStringLiteral("report.txt"))))
                    .endsWith(QStringLiteral(" -----------Запуск программы-----------\r\n")));
    EXPECT_EQ(window.ui.Page->currentIndex(), 0);
    EXPECT_EQ(window.ui.Bar->palette().color(QPalette::Highlight), QColor(0, 128, 0));
    EXPECT_TRUE(window.ui.Slash->isVisible());
    EXPECT_FALSE(window.ui.Panel->isVisible());
    EXPECT_EQ(window.tray().text(), QStringLiteral("KL"));

    // The boxes must come in port order. openBox returns the first visible one, so the COM1 box is
    // accepted before the COM2 box is looked for.
    for (const char *port : {"COM1", "COM2"}) {
        QMessageBox *box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = openBox(&window)) != nullptr; }, 15s)) << port;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Внимание!"));
        EXPECT_EQ(box->text(),
                  QStringLiteral("Kestrel обнаружила, что порт %1 занят другой программой. Закройте её для "
                                 "освобождения порта.")
                      .arg(QLatin1String(port)));
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        box->accept();
        waitFor([&] { return !box->isVisible(); }, 2s);
    }
    // The label comes from the search on the link thread, the retry's timer from its end handed to
    // the window a moment later: both must arrive.
    ASSERT_TRUE(waitFor(
        [&] { return window.ui.Label1->text() == QStringLiteral("UPS не найден. Ждем 3 сек"); }, 10s));
    // The 3 seconds promised in the label, in milliseconds.
    EXPECT_TRUE(waitFor([&] { return window.ui.Start->interval() == 3000; }, 2s))
        << window.ui.Start->interval();
    // The working window, painted off screen once the event loop ran, is still not shown.
    EXPECT_TRUE(window.ui.Slash->isVisible());
    EXPECT_FALSE(window.ui.Panel->isVisible());
    EXPECT_TRUE(window.ui.Page->isHidden());
    // The retry shows no boxes.
    ASSERT_TRUE(waitFor([&] { return window.ui.Label1->text() == QStringLiteral("Опрос COM2..."); }, 10s));
    // The same text already stood there after the first search. Only because the COM2 poll was
    // seen in between does this wait prove that the retry has ended.
    ASSERT_TRUE(waitFor(
        [&] { return window.ui.Label1->text() == QStringLiteral("UPS не найден. Ждем 3 сек"); }, 10s));
    EXPECT_EQ(openBox(&window), nullptr);
}

// Ports whose devices are not there are no one's fault: no box, one quiet line each in the
// message list, once per run.
TEST_F(MainWindowTest, MissingPortDevicesAreQuietLinesNotBoxes)
{
    writeFile(file(QStringLiteral("comports.ini")),
              "COM1=/dev/kestrel-missing-1\nCOM2=/dev/kestrel-missing-2\n");
    TForm1 window(clock, dir.path(), QLocale::c());
    window.show();
    ASSERT_TRUE(waitFor(
        [&] { return window.ui.Label1->text() == QStringLiteral("UPS не найден. Ждем 3 сек"); }, 15s));
    // Waits through a second search, so that a repeated line or a late box would show up in the
    // checks below.
    ASSERT_TRUE(waitFor([&] { return window.ui.Label1->text() == QStringLiteral("Опрос COM2..."); }, 10s));
    ASSERT_TRUE(waitFor(
        [&] { return window.ui.Label1->text() == QStringLiteral("UPS не найден. Ждем 3 сек"); }, 10s));
    EXPECT_EQ(openBox(&window), nullptr);
    // Empty parts are dropped so that a trailing newline does not count as a line. Two searches
    // over two ports must still leave 2 lines, not 4.
    const QStringList lines = window.ui.Errors->toPlainText().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << window.ui.Errors->toPlainText().toStdString();
    // Only the end of the line is compared; whatever precedes the port text is left open.
    EXPECT_TRUE(
        lines[0].endsWith(QStringLiteral(" порт COM1: устройство /dev/kestrel-missing-1 не найдено")));
    EXPECT_TRUE(
        lines[1].endsWith(QStringLiteral(" порт COM2: устройство /dev/kestrel-missing-2 не найдено")));
}

TEST_F(MainWindowTest, AMissingHelpPageIsSaidInABox)
{
    // The box is expected only when no candidate place holds a help page, so a machine that has
    // one skips the test instead of failing it.
    const QStringList places = files::helpPlaces(QCoreApplication::applicationDirPath(), dir.path());
    for (const QString &place : places) {
        if (QFile::exists(place))
            GTEST_SKIP() << "a help page is installed at " << place.toStdString();
    }
    // Missing devices raise no port boxes, so the box found after the click can only be the one
    // about help.
    writeFile(file(QStringLiteral("comports.ini")),
              "COM1=/dev/kestrel-missing-1\nCOM2=/dev/kestrel-missing-2\n");
    TForm1 window(clock, dir.path(), QLocale::c());
    window.show();
    window.ui.Help->click();
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = openBox(&window)) != nullptr; }, 5s));
    EXPECT_EQ(box->text(), QStringLiteral("Не найден файл справки help/index.html."));
    box->accept();
}

TEST_F(MainWindowTest, TheTrayChoiceAndTheAutosaveStateSurviveARestart)
{
    sim::SimulatedUps silent;
    ASSERT_TRUE(silent.start());
    silent.setFault(sim::Fault::Silent);
    // Both %1 markers are replaced by the single arg, so COM1 and COM2 name the same silent
    // device.
    writeFile(file(QStringLiteral("comports.ini")),
              QStringLiteral("COM1=%1\nCOM2=%1\n").arg(silent.devicePath()).toUtf8());
    {
        TForm1 window(clock, dir.path(), QLocale::c());
        window.ui.N6->trigger();
        window.ui.Auto->setChecked(false);
        window.close();
    }
    // A new folder starts with 1 and 1, as the start-up test shows. Unchecking autosave turns the
    // first line into 0, and the N6 choice turns the second into 2.
    EXPECT_EQ(readFile(file(QStringLiteral("kestrel.ini"))), QByteArray("0\r\n2\r\n"));
    // The first window is already destroyed, so the state checked here can only have come through
    // the folder.
    TForm1 again(clock, dir.path(), QLocale::c());
    EXPECT_FALSE(again.ui.Auto->isChecked());
    EXPECT_EQ(again.tray().trayValue(), 2);
    EXPECT_EQ(again.tray().hint(), QStringLiteral("Kestrel[Температура]"));
    again.close();
}

TEST_F(MainWindowTest, ControlsCanBeFoundAndPressedThroughAccessibility)
{
    writeFile(file(QStringLiteral("comports.ini")),
              "COM1=/dev/kestrel-missing-1\nCOM2=/dev/kestrel-missing-2\n");
    TForm1 window(clock, dir.path(), QLocale::c());
    window.show();
    window.ui.Panel->show(); // the working window, as after a search
    window.ui.Page->show();
    // Qt's accessibility cache owns this interface and the ones reached from it, so nothing here
    // is deleted.
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(root, nullptr);
    // Name and role must both match, so another object with the same text, such as a label, is not
    // taken for the check box.
    QAccessibleInterface *autosave =
        findAccessible(root, QStringLiteral("Автосохранение сообщений"), QAccessible::CheckBox);
    ASSERT_NE(autosave, nullptr);
    ASSERT_NE(autosave->actionInterface(), nullptr);
    // Toggles the way an assistive tool would, without a mouse or key event. Autosave starts
    // checked in a new folder, so one toggle must leave it unchecked.
    autosave->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(window.ui.Auto->isChecked());
    EXPECT_NE(findAccessible(root, QStringLiteral("Входное U"), QAccessible::EditableText), nullptr);
    EXPECT_NE(findAccessible(root, QStringLiteral("Тест батарей"), QAccessible::Button), nullptr);
    window.close();
}
