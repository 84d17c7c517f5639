/*
 * Drives the tray icon through its menu actions and reads back the text, hint, picture and signals
 * that result. The fixture lays the form out in a real main window and hands both to the tray, so
 * a triggered action ends in a value taken from the form's fields, a changed window state or a
 * signal. The minimise item shows its state twice, in its label and in its Tag, and the two have
 * to change together.
 */
#include "ui/TrayIcon.h"

#include "ui/Form1Layout.h"
#include "ui/StatusFrame.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <gtest/gtest.h>

namespace kestrel::ui {
namespace {

const QColor kTextColour(0, 0, 64);
const QColor kBackground(240, 240, 240);
const QColor kBorder(192, 192, 192);

// A property that was never set also reads as 0, because an invalid QVariant converts to 0.
int tagOf(const QAction *item)
{
    return item->property("Tag").toInt();
}

// Counts exact matches only, so pixels blended at the edge of a letter are left out. rgb() reports
// every colour as opaque, so alpha plays no part.
int countPixels(const QImage &image, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y).rgb() == colour.rgb();
    return count;
}

class TrayIconTest : public ::testing::Test
{
protected:
    // The body runs after the members below are built, so the tray is made while the window is
    // still hidden.
    TrayIconTest() { window.show(); }

    static Form1Layout builtInto(QMainWindow &window)
    {
        Form1Layout form;
        form.setupUi(&window);
        return form;
    }

    // The order of these members matters: the form is laid out in the window, and the tray takes
    // both. Destruction runs backwards, so the tray goes before the window it points to.
    QMainWindow window;
    Form1Layout form = builtInto(window);
    TrayIcon tray{&window, form};
};

TEST_F(TrayIconTest, StartsWithTheNameAsTextAndHint)
{
    EXPECT_EQ(tray.text(), "KL");
    EXPECT_EQ(tray.hint(), "Kestrel");
    EXPECT_EQ(tray.trayValue(), 0);
    EXPECT_EQ(form.N8->text(), "Свернуть");
    EXPECT_EQ(tagOf(form.N8), 1);
}

TEST(TrayIconHint, NamesTheChosenValue)
{
    // 0 and 4 lie on either side of the three choices and give the bare name.
    const struct
    {
        int trayValue;
        const char *hint;
    } cases[] = {
        {1, "Kestrel[Напряжение сети]"},
        {2, "Kestrel[Температура]"},
        {3, "Kestrel[Напряжение батарей]"},
        {0, "Kestrel"},
        {4, "Kestrel"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TrayIcon::hintFor(c.trayValue), QString::fromUtf8(c.hint)) << c.trayValue;
}

TEST_F(TrayIconTest, ValueItemsShowTheRoundedFieldAndNameIt)
{
    // Halves go to the even neighbour: 229.5 becomes 230, but 036.5 becomes 36, not 37. 27.65 is
    // no tie and becomes 28.
    form.Frame1->LE13->setText("229.5");
    form.Frame1->LE18->setText("036.5");
    form.Frame1->LE5->setText("27.65");
    QList<int> changed;
    QObject::connect(&tray, &TrayIcon::trayValueChanged, [&changed](int value) { changed.append(value); });

    const struct
    {
        QAction *item;
        int trayValue;
        const char *text;
        const char *hint;
    } cases[] = {
        // Out of the menu's order, so every item's own field is proven to be read.
        {form.N7, 3, "28", "Kestrel[Напряжение батарей]"},
        {form.N5, 1, "230", "Kestrel[Напряжение сети]"},
        {form.N6, 2, "36", "Kestrel[Температура]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item->objectName().toStdString());
        c.item->trigger();
        EXPECT_EQ(tray.trayValue(), c.trayValue);
        EXPECT_EQ(tray.text(), c.text);
        EXPECT_EQ(tray.hint(), QString::fromUtf8(c.hint));
        // Exactly one signal per trigger; the list is emptied below so that the next case sees
        // only its own.
        EXPECT_EQ(changed, QList<int>{c.trayValue});
        changed.clear();
    }
}

TEST_F(TrayIconTest, IconDrawsTheTextInsideASilverBorder)
{
    const QImage start = tray.iconImage();
    ASSERT_FALSE(start.isNull());
    const int side = start.width();
    EXPECT_EQ(start.pixelColor(0, 0), kBorder);
    EXPECT_EQ(start.pixelColor(side - 1, start.height() - 1), kBorder);
    EXPECT_GT(countPixels(start, kBackground), 0);
    EXPECT_GT(countPixels(start, kTextColour), 0) << "no text drawn";

    tray.setText("230");
    const QImage figure = tray.iconImage();
    EXPECT_NE(figure, start);
    EXPECT_GT(countPixels(figure, kTextColour), 0);

    tray.setText("");
    // Without text the colour is gone altogether, which shows that the counts above came from the
    // letters and not from the border or background.
    EXPECT_EQ(countPixels(tray.iconImage(), kTextColour), 0);
}

TEST_F(TrayIconTest, RestoreItemAlternatesWithTheWindow)
{
    ASSERT_FALSE(tray.available()) << "these expectations are for a desktop without a tray";

    // Tag 1 goes with the item that minimises and 0 with the one that restores, so each trigger
    // carries out the current label and then swaps both.
    form.N8->trigger();
    EXPECT_TRUE(window.isMinimized());
    EXPECT_EQ(form.N8->text(), "Восстановить");
    EXPECT_EQ(tagOf(form.N8), 0);

    form.N8->trigger();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(form.N8->text(), "Свернуть");
    EXPECT_EQ(tagOf(form.N8), 1);

    // The cycle repeats.
    form.N8->trigger();
    EXPECT_TRUE(window.isMinimized());
    EXPECT_EQ(tagOf(form.N8), 0);
}

TEST_F(TrayIconTest, MinimisingTheWindowItselfOffersRestore)
{
    // The state changes here without the menu item, and the test runs no event loop before the
    // checks, so the item has to follow within this call.
    window.setWindowState(Qt::WindowMinimized);
    EXPECT_EQ(form.N8->text(), "Восстановить");
    EXPECT_EQ(tagOf(form.N8), 0);

    form.N8->trigger();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(form.N8->text(), "Свернуть");
    EXPECT_EQ(tagOf(form.N8), 1);
}

TEST_F(TrayIconTest, ExitItemAsksToLeave)
{
    int requests = 0;
    QObject::connect(&tray, &TrayIcon::exitRequested, [&requests] { ++requests; });
    form.N10->trigger();
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(window.isVisible()) << "closing is left to the window";
}

} // namespace
} // namespace kestrel::ui
