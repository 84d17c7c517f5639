/*
 * Checks the widget tree that setupUi builds in a plain main window: names, captions, Tag
 * properties, initial visibility, menus, geometry and accessible names. Each test gets a fresh
 * window and finds widgets mostly by object name, then compares them with tables of expected
 * values, so a renamed widget or changed caption in the layout needs the same change here. Two
 * tests depend on real geometry; they show the window and its hidden containers first and flush
 * the pending layout requests before measuring. The others work on a window that is never shown.
 */
#include "ui/Form1Layout.h"

#include "ui/CalibrationFrame.h"
#include "ui/ShapeFrame.h"
#include "ui/StatusFrame.h"
#include "ui/TerminalReference.h"
#include "ui/UpDown.h"
#include "ui/VerticalGauge.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <gtest/gtest.h>

namespace kestrel::ui {
namespace {

// Stands for a missing Tag property in the tables below; no expected tag has this value.
constexpr int kNoTag = -1;

// property() gives an invalid QVariant when the property was never set, and toInt() would turn
// that into 0. Testing isValid() keeps a missing tag apart from a real tag of 0.
int tagOf(const QObject *object)
{
    const QVariant tag = object->property("Tag");
    return tag.isValid() ? tag.toInt() : kNoTag;
}

// The caption a labelled field is read by: the label whose buddy it is.
QString captionOf(const QWidget *frame, const QLineEdit *field)
{
    // The buddy link is what ties a caption to its field, so a label that merely stands beside the
    // field is not found.
    for (const QLabel *label : frame->findChildren<QLabel *>())
        if (label->buddy() == field)
            return label->text();
    // A readable text instead of an empty one, so a failed comparison says at once that the buddy
    // is missing.
    return QStringLiteral("<no caption>");
}

// googletest builds a new fixture object for each test, so widgets shown, hidden or switched in
// one test do not affect the next.
class Form1LayoutTest : public ::testing::Test
{
protected:
    void SetUp() override { ui.setupUi(&window); }

    // The one widget of that name anywhere under the window.
    template <typename W> W *unique(const char *name)
    {
        // findChildren rather than findChild, which would return the first match and hide a
        // doubled name. The failure does not stop the test; a missing widget comes back as null.
        const QList<W *> found = window.findChildren<W *>(QString::fromLatin1(name));
        EXPECT_EQ(found.size(), 1) << name;
        return found.isEmpty() ? nullptr : found.front();
    }

    // Declared before ui, so the window, which owns the widgets as their ancestor, is destroyed
    // after it.
    QMainWindow window;
    Form1Layout ui;
};

TEST_F(Form1LayoutTest, WindowIsFixedAndCaptioned)
{
    EXPECT_EQ(window.windowTitle(), QStringLiteral(".:Kestrel:."));
    EXPECT_EQ(window.size(), QSize(517, 425));
    // Equal minimum and maximum sizes are what keep the user from resizing the window; the missing
    // maximize button and size grip below go with that.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(240, 240, 240));
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window.statusBar(), unique<QStatusBar>("Status"));
    EXPECT_FALSE(ui.Status->isSizeGripEnabled());
    EXPECT_EQ(unique<QLabel>("StatusPanel0")->width(), 300);
}

TEST_F(Form1LayoutTest, StartsInTheSearchingState)
{
    // isHidden() rather than isVisible(): the window itself is not shown here, so isVisible()
    // would be false for all of them. isHidden() tells which ones stay away even when their parent
    // is shown.
    EXPECT_FALSE(unique<QWidget>("Slash")->isHidden());
    for (const char *name : {"Panel", "Page", "PCancel", "Pizm1", "PIzm2", "PIzm3", "tabl0", "tabl1"})
        EXPECT_TRUE(unique<QWidget>(name)->isHidden()) << name;
    EXPECT_FALSE(unique<QWidget>("tabl")->isHidden());

    // Looked up under Slash because the status frame has a Label1 too, and a search of the whole
    // window would find more than one.
    EXPECT_EQ(ui.Slash->findChild<QLabel *>(QStringLiteral("Label1"))->text(),
              QStringLiteral("Идет поиск..."));
    auto *bar = unique<QProgressBar>("Bar");
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 29);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(bar->isTextVisible());

    // The timer is set up but not running: setupUi leaves starting it to its caller, and once
    // started it fires a single time after 1 ms.
    auto *start = window.findChild<QTimer *>(QStringLiteral("Start"));
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(start->isSingleShot());
    EXPECT_EQ(start->interval(), 1);
    EXPECT_FALSE(start->isActive());
}

TEST_F(Form1LayoutTest, InitialContents)
{
    EXPECT_TRUE(unique<QCheckBox>("Auto")->isChecked());
    EXPECT_EQ(ui.Auto->text(), QStringLiteral("Автосохранение сообщений"));
    EXPECT_FALSE(unique<QPlainTextEdit>("Errors")->isReadOnly());
    EXPECT_TRUE(unique<QPlainTextEdit>("Memo3")->isReadOnly());
    // The line break and the spaces after each asterisk belong to the expected text, which is
    // compared exactly.
    EXPECT_EQ(unique<QLabel>("Label3")->text(),
              QStringLiteral("*   До калибровки батарей необходимо увеличить нагрузку до 35% или более\n"
                             "*   Необходимо зарядить батареи до 100%"));
    EXPECT_TRUE(ui.Label3->wordWrap());
    EXPECT_TRUE(unique<QLabel>("Label8")->text().isEmpty());
    EXPECT_TRUE(ui.Label8->font().bold());
    EXPECT_EQ(unique<QLabel>("L1")->text(), QStringLiteral("100"));
    EXPECT_EQ(unique<QLabel>("L2")->text(), QStringLiteral("100"));
    EXPECT_EQ(unique<QLabel>("StaticText2")->text(), QStringLiteral("Идет калибровка"));
    EXPECT_EQ(unique<QLabel>("StaticText1")->text(), QStringLiteral(" Команды "));
    EXPECT_EQ(unique<QLabel>("Label6")->text(), QStringLiteral("с                         до"));
    EXPECT_EQ(unique<QLabel>("Label11")->text(), QStringLiteral("Kestrel 2.0 beta"));
    // Searched under TabSheet5, since the status frame has a Label2 of its own. The text is taken
    // from the same constant the layout offers, so the address stands in one place.
    EXPECT_EQ(ui.TabSheet5->findChild<QLabel *>(QStringLiteral("Label2"))->text(),
              QString::fromLatin1(Form1Layout::kWebAddress));
    EXPECT_TRUE(ui.Label2->font().underline());

    // The field and the up-down control start in step, at 0; two characters are the most the field
    // takes.
    auto *text3 = unique<QLineEdit>("Text3");
    EXPECT_EQ(text3->text(), QStringLiteral("0"));
    EXPECT_EQ(text3->maxLength(), 2);
    EXPECT_EQ(unique<UpDown>("UpDown")->position(), 0);
    EXPECT_TRUE(unique<QLabel>("Label5")->text().isEmpty());

    // The pair starts as the whole day, from its first second to its last.
    EXPECT_EQ(unique<QLineEdit>("SMask")->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(unique<QLineEdit>("FMask")->text(), QStringLiteral("23:59:59"));
    EXPECT_FALSE(ui.SMask->inputMask().isEmpty());

    auto *border = unique<ShapeFrame>("Border");
    EXPECT_EQ(border->penColor(), QColor(0, 0, 150));
    EXPECT_EQ(border->penWidth(), 2);
}

TEST_F(Form1LayoutTest, PagesInOrderWithTabsOnTheLeft)
{
    auto *page = unique<QTabWidget>("Page");
    EXPECT_EQ(page->tabPosition(), QTabWidget::West);
    // The order matters as well as the names, since pages are also selected by index; BatterySheet
    // stands at index 4, before TabSheet5.
    const std::pair<const char *, const char *> pages[] = {{"TabSheet1", "Состояние"},
                                                           {"TabSheet2", "Терминал"},
                                                           {"TabSheet3", "Калибровка"},
                                                           {"TabSheet4", "История"},
                                                           {"BatterySheet", "Батарея"},
                                                           {"TabSheet5", "Об авторах"}};
    // Fatal, because widget(i) in the loop below would be null for a page that is not there.
    ASSERT_EQ(page->count(), 6);
    // With the tabs on the left they stack downwards, so it is the height of the bar's size hint
    // that has to fit into the page.
    EXPECT_LE(page->tabBar()->sizeHint().height(), page->height())
        << "all six tabs must fit without scrolling";
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(page->widget(i)->objectName(), QString::fromLatin1(pages[i].first)) << i;
        EXPECT_EQ(page->tabText(i), QString::fromUtf8(pages[i].second)) << i;
    }
    // Each frame must sit directly on its page; the memo and the grid below may lie deeper, so for
    // them being a descendant is enough.
    EXPECT_EQ(ui.Frame1->parentWidget(), ui.TabSheet1);
    EXPECT_EQ(ui.Frame2->parentWidget(), ui.TabSheet3);
    EXPECT_TRUE(ui.TabSheet2->isAncestorOf(unique<QPlainTextEdit>("Memo2")));
    EXPECT_TRUE(ui.TabSheet4->isAncestorOf(unique<QTableView>("tabl1")));
}

TEST_F(Form1LayoutTest, ButtonCaptionsAndTags)
{
    // One expected button; kNoTag demands that the Tag property is absent, not merely unused.
    struct Case
    {
        const char *name;
        const char *caption;
        int tag;
    };
    // Tags 1 to 3 on esc1, esc2 and esc3 match the tags of Text1, Text2 and Text3 checked below,
    // so the numbers in the two tables have to change together.
    const Case cases[] = {
        {"TestButton1", "Тест индикации", 1},
        {"TestButton2", "Имитация сбоя питания", 2},
        {"TestButton3", "Тест батарей", 3},
        {"KalibButton1", "Калибровка батарей", kNoTag},
        {"KalibButton2", "Устранение дефекта при замене батарей", kNoTag},
        {"HisBut", "история сообщений", kNoTag},
        {"Help", "?", kNoTag},
        {"Cancel", "Отменить", kNoTag},
        {"Ok1", "OK", kNoTag},
        {"esc1", "X", 1},
        {"Plus", "+", kNoTag},
        {"Ok2", "OK", kNoTag},
        {"esc2", "X", 2},
        {"Ok3", "OK", kNoTag},
        {"esc3", "X", 3},
        {"b1", "Установить", kNoTag},
        {"b2", "Обновить", kNoTag},
        {"SpeedButton1", "сохранить в Excel", kNoTag},
        {"SpeedButton2", "Сегодня", kNoTag},
        {"ChartButton", "График", kNoTag},
    };
    // The null check is fatal because the lines after it use the pointer, and it names the button
    // that is missing.
    for (const Case &c : cases) {
        auto *button = unique<QPushButton>(c.name);
        ASSERT_NE(button, nullptr) << c.name;
        EXPECT_EQ(button->text(), QString::fromUtf8(c.caption)) << c.name;
        EXPECT_EQ(tagOf(button), c.tag) << c.name;
        EXPECT_TRUE(button->isFlat()) << c.name;
    }
    const std::pair<const char *, int> edits[] = {{"Text1", 1}, {"Text2", 2}, {"Text3", 3}};
    for (const auto &[name, tag] : edits)
        EXPECT_EQ(tagOf(unique<QLineEdit>(name)), tag) << name;
}

// Every flat button has a rectangle of its own drawn exactly around it.
TEST_F(Form1LayoutTest, EveryFlatButtonIsFramed)
{
    // Panel and Page start hidden, and buttons under a hidden parent would be skipped by the loop
    // below, leaving it nothing to check.
    ui.Panel->show();
    ui.Page->show();
    window.show();
    const QList<ShapeFrame *> shapes = window.findChildren<ShapeFrame *>();
    // Only the current page's buttons are visible, so each page is opened in turn. Buttons outside
    // the tabs are simply checked again on each pass.
    for (int i = 0; i < ui.Page->count(); ++i) {
        ui.Page->setCurrentIndex(i);
        // Layout requests are posted, not carried out at once; without this flush the geometries
        // could be those from before the page was opened.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (QPushButton *button : window.findChildren<QPushButton *>()) {
            // Invisible buttons are left out because their geometry may not have been laid out
            // yet.
            if (!button->isFlat() || !button->isVisible())
                continue;
            // One pixel more on each side: a button at (10, 20) of 100 x 25 needs a frame at (9,
            // 19) of 102 x 27.
            const QRect outer = button->geometry().adjusted(-1, -1, 1, 1);
            const bool framed = std::any_of(shapes.begin(), shapes.end(), [&](ShapeFrame *shape) {
                // geometry() is relative to the parent, so equal rectangles mean the same place
                // only if both have the same parent.
                return shape->parentWidget() == button->parentWidget() && shape->geometry() == outer;
            });
            EXPECT_TRUE(framed) << button->objectName().toStdString();
        }
    }
    // These two are tied to their buttons by name; the loop above accepts a matching frame of any
    // name.
    EXPECT_EQ(unique<ShapeFrame>("Shape4")->geometry(), ui.KalibButton1->geometry().adjusted(-1, -1, 1, 1));
    EXPECT_EQ(unique<ShapeFrame>("Shape5")->geometry(), ui.KalibButton2->geometry().adjusted(-1, -1, 1, 1));
    // The frame's rectangle covers the button, so it has to let mouse events through for clicks to
    // reach the button.
    EXPECT_TRUE(ui.Shape4->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(Form1LayoutTest, TrayAndEditMenus)
{
    // An expected menu entry; a null caption marks a separator, whose text is not compared.
    struct Item
    {
        const char *name;
        const char *caption; // nullptr for a separator
        int tag;
    };
    // The order is the order on screen. Tags repeat, N5 and N8 both have 1, so a tag alone does
    // not identify an entry of this menu.
    const Item tray[] = {{"N5", "Напряжение сети", 1},
                         {"N6", "Температура", 2},
                         {"N7", "Напряжение батарей", 3},
                         {"N4", nullptr, kNoTag},
                         {"Notifications", "Уведомления", kNoTag},
                         {"N8", "Свернуть", 1},
                         {"N9", nullptr, kNoTag},
                         {"N10", "Выход", kNoTag}};
    auto *trayMenu = unique<QMenu>("TrayMenu");
    const QList<QAction *> actions = trayMenu->actions();
    // Fatal, so that at(i) below stays within the list.
    ASSERT_EQ(actions.size(), 8);
    for (int i = 0; i < 8; ++i) {
        const Item &item = tray[i];
        QAction *action = actions.at(i);
        EXPECT_EQ(action->objectName(), QString::fromLatin1(item.name)) << i;
        EXPECT_EQ(action->isSeparator(), item.caption == nullptr) << item.name;
        if (item.caption) {
            EXPECT_EQ(action->text(), QString::fromUtf8(item.caption)) << item.name;
        }
        EXPECT_EQ(tagOf(action), item.tag) << item.name;
    }

    // Three separate menus, each with a single action of the same caption; only the object names
    // tell the actions apart.
    const std::pair<const char *, const char *> editMenus[] = {
        {"Izm1", "N1"}, {"Izm2", "N2"}, {"Izm3", "N3"}};
    for (const auto &[menuName, itemName] : editMenus) {
        auto *menu = unique<QMenu>(menuName);
        ASSERT_EQ(menu->actions().size(), 1) << menuName;
        EXPECT_EQ(menu->actions().front()->objectName(), QString::fromLatin1(itemName));
        EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Изменить"));
    }
}

TEST_F(Form1LayoutTest, CalibrationFrameFields)
{
    // An expected field: its number gives the object name, 4 being LE4, and menu names the context
    // menu it opens.
    struct Field
    {
        int n;
        const char *caption;
        int tag;
        const char *menu; // nullptr: no context menu
    };
    // Captions are compared exactly, including the trailing spaces some of them have. The last two
    // fields have neither a tag nor a menu.
    const Field fields[] = {
        {1, "Имя UPS", 99, "Izm1"},
        {2, "Дата изготовления", 109, "Izm1"},
        {3, "Серийный №", 110, "Izm1"},
        {4, "Дата замены", 120, "Izm1"},
        {5, "U батареи", 66, "Izm2"},
        {6, "Задержка сигнала", 107, "Izm2"},
        {7, "Cамотестирование", 69, "Izm2"},
        {8, "Чувствительность", 115, "Izm2"},
        {9, "Выходное U", 111, "Izm2"},
        {10, "Min U переключения ", 108, "Izm2"},
        {11, "Входное U", 76, "Izm2"},
        {12, "Max U переключения", 117, "Izm2"},
        {13, "Нагрузка  ", 80, "Izm2"},
        {14, "0", 48, "Izm3"},
        {15, "4", 52, "Izm3"},
        {16, "5", 53, "Izm3"},
        {17, "6", 54, "Izm3"},
        {18, "RunTime    ", kNoTag, nullptr},
        {19, "Заряд батарей          ", kNoTag, nullptr},
    };
    TFrame2 *frame = unique<TFrame2>("Frame2");
    for (const Field &f : fields) {
        const QString name = QStringLiteral("LE%1").arg(f.n);
        QLineEdit *field = frame->findChild<QLineEdit *>(name);
        ASSERT_NE(field, nullptr) << f.n;
        // The lookup by number and the lookup by object name must lead to the same widget.
        EXPECT_EQ(frame->field(f.n), field) << f.n;
        EXPECT_EQ(captionOf(frame, field), QString::fromUtf8(f.caption)) << f.n;
        // The accessible name is the caption without its outer spaces, so the padding around a
        // visible caption does not reach a screen reader.
        EXPECT_EQ(field->accessibleName(), QString::fromUtf8(f.caption).trimmed()) << f.n;
        EXPECT_EQ(tagOf(field), f.tag) << f.n;
        // Holds both ways: a field with a tag is read-only and is changed through its menu, while
        // LE18 and LE19 have no tag and are not read-only.
        EXPECT_EQ(field->isReadOnly(), f.tag != kNoTag) << f.n;
        const QMenu *menu = frame->fieldMenu(field);
        // Names are compared instead of pointers; no menu becomes an empty string on both sides.
        EXPECT_EQ(menu ? menu->objectName() : QString(), f.menu ? QString::fromLatin1(f.menu) : QString())
            << f.n;
    }
    // The numbers run from 1 to 19, so the neighbours just outside must give null, not a wrong
    // field.
    EXPECT_EQ(frame->field(0), nullptr);
    EXPECT_EQ(frame->field(20), nullptr);
    // Read through the property system, because a plain QWidget pointer has no title().
    EXPECT_EQ(unique<QWidget>("GroupBox3")->property("title").toString(), QStringLiteral("Батареи"));
    EXPECT_EQ(unique<QWidget>("GroupBox1")->property("title").toString(), QStringLiteral("Регистры"));
    // The first and a middle battery field and the last register stand for their groups here.
    EXPECT_TRUE(ui.Frame2->GroupBox3->isAncestorOf(ui.Frame2->LE4));
    EXPECT_TRUE(ui.Frame2->GroupBox3->isAncestorOf(ui.Frame2->LE9));
    EXPECT_TRUE(ui.Frame2->GroupBox1->isAncestorOf(ui.Frame2->LE17));
}

TEST_F(Form1LayoutTest, StatusFrameFields)
{
    // Numbers 21 and 22 are left out because those two are gauges, checked further down. Captions
    // may repeat, as with 11 and 17, so the number is what identifies a field.
    const std::pair<int, const char *> fields[] = {
        {0, "Модель UPS"},
        {1, "Имя UPS"},
        {2, "Дата изготовления"},
        {3, " Серийный №"},
        {4, "Дата замены"},
        {5, "U батареи"},
        {6, "Номинальное U"},
        {7, "Кол-во батарей"},
        {8, "Задержка сигнала"},
        {9, "Cамотестирование"},
        {10, "Чувствительность"},
        {11, "Выходное U"},
        {12, "Min U"},
        {13, "Входное U"},
        {14, "Min U переключения"},
        {15, "Max U"},
        {16, "Max U переключения"},
        {17, "Выходное U"},
        {18, "Внутренная t°"},
        {19, "Частота"},
        {20, "RunTime"},
        {23, "Флаг статуса"},
    };
    TFrame1 *frame = unique<TFrame1>("Frame1");
    for (const auto &[n, caption] : fields) {
        QLineEdit *field = frame->findChild<QLineEdit *>(QStringLiteral("LE%1").arg(n));
        ASSERT_NE(field, nullptr) << n;
        EXPECT_EQ(frame->field(n), field) << n;
        EXPECT_EQ(captionOf(frame, field), QString::fromUtf8(caption)) << n;
        EXPECT_TRUE(field->isReadOnly()) << n;
        // Checks both directions: fields 4 to 11 must lie inside the battery box, and the others
        // listed must lie outside it.
        EXPECT_EQ(frame->SosBatarei->isAncestorOf(field), n >= 4 && n <= 11) << n;
    }
    EXPECT_EQ(frame->SosBatarei->title(), QStringLiteral("Батареи"));
    // field() serves line edits only, so the gauges' numbers 21 and 22 give null, just like 24 and
    // -1, which lie outside the range.
    for (int n : {21, 22, 24, -1})
        EXPECT_EQ(frame->field(n), nullptr) << n;

    // Gauge, its label and the shared caption; the gauge must carry the same text as its
    // accessible name, since a label beside it is not enough for a screen reader.
    const std::tuple<const char *, const char *, const char *> gauges[] = {
        {"LE21", "Label1", "Нагрузка"}, {"LE22", "Label2", "Заряд батарей"}};
    for (const auto &[gaugeName, labelName, caption] : gauges) {
        auto *gauge = frame->findChild<VerticalGauge *>(QString::fromLatin1(gaugeName));
        ASSERT_NE(gauge, nullptr) << gaugeName;
        EXPECT_EQ(gauge->accessibleName(), QString::fromUtf8(caption));
        EXPECT_EQ(frame->findChild<QLabel *>(QString::fromLatin1(labelName))->text(),
                  QString::fromUtf8(caption));
    }
}

TEST_F(Form1LayoutTest, ContextPopupFiresBeforeTheFieldsMenuOpens)
{
    TFrame2 *frame = ui.Frame2;
    // What the signal handler saw. menuOpenAlready starts as true, so the check for false cannot
    // pass unless the handler has run and found the menu closed.
    struct Seen
    {
        QLineEdit *field = nullptr;
        bool menuOpenAlready = true;
        int count = 0;
    };
    // One field for each of the three menus: LE3, LE7 and LE15.
    for (const auto &[n, menu] : {std::pair{3, ui.Izm1}, std::pair{7, ui.Izm2}, std::pair{15, ui.Izm3}}) {
        Seen seen;
        // The menu is captured as menu = menu because a structured binding cannot be captured
        // directly before C++20. Its visibility is read inside the handler, at the moment of the
        // signal, which is what proves the order.
        const QMetaObject::Connection connection =
            QObject::connect(frame, &TFrame2::contextPopup, [&seen, menu = menu](QLineEdit *field) {
                seen.field = field;
                seen.menuOpenAlready = menu->isVisible();
                ++seen.count;
            });
        QLineEdit *field = frame->field(n);
        QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(4, 4), field->mapToGlobal(QPoint(4, 4)));
        // sendEvent is synchronous, so when it returns the signal has been sent and the menu is
        // open. This also needs a menu that does not block while it is open.
        QApplication::sendEvent(field, &request);
        // The handler holds a reference to seen, which ends with this pass of the loop, so it must
        // be cut off here.
        QObject::disconnect(connection);

        EXPECT_EQ(seen.count, 1) << n;
        EXPECT_EQ(seen.field, field) << n;
        EXPECT_FALSE(seen.menuOpenAlready) << n;
        EXPECT_TRUE(menu->isVisible()) << n;
        // An open menu would remain the active popup and spoil the last check of this test.
        menu->hide();
    }

    // A field without a menu neither signals nor opens any menu, not even the edit's own.
    int emitted = 0;
    QObject::connect(frame, &TFrame2::contextPopup, [&emitted](QLineEdit *) { ++emitted; });
    QLineEdit *runTime = frame->field(18);
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(4, 4), runTime->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(runTime, &request);
    EXPECT_EQ(emitted, 0);
    // Also rules out the standard edit menu that QLineEdit opens by default on a context menu
    // event.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(Form1LayoutTest, TerminalPageTexts)
{
    // The reference is compared as a whole, line by line joined with line feeds, so its source
    // stays terminalReferenceLines() alone.
    EXPECT_EQ(unique<QPlainTextEdit>("Memo2")->toPlainText(), terminalReferenceLines().join(u'\n'));
    EXPECT_FALSE(ui.Memo2->isReadOnly());
    EXPECT_EQ(ui.Memo2->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(unique<QPlainTextEdit>("Memo1")->toPlainText().isEmpty());
    // QFontInfo describes the font really found on the system, while QFont would only repeat what
    // was asked for.
    EXPECT_TRUE(QFontInfo(ui.Memo1->font()).fixedPitch());
    EXPECT_TRUE(QFontInfo(ui.Memo2->font()).fixedPitch());
}

TEST_F(Form1LayoutTest, DayGridsShareOnePlace)
{
    for (const char *name : {"tabl", "tabl0", "tabl1"}) {
        auto *grid = unique<QTableView>(name);
        EXPECT_TRUE(grid->verticalHeader()->isHidden()) << name;
        EXPECT_EQ(grid->verticalHeader()->defaultSectionSize(), 15) << name;
        EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows) << name;
        EXPECT_EQ(grid->selectionMode(), QAbstractItemView::ExtendedSelection) << name;
        EXPECT_EQ(grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn) << name;
        // setupUi leaves the grids without data; setting a model is up to the code that uses the
        // layout.
        EXPECT_EQ(grid->model(), nullptr) << name;
    }
    ui.Panel->show();
    ui.Page->show();
    ui.Page->setCurrentWidget(ui.TabSheet4);
    window.show();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Both grids start hidden, and a layout gives hidden widgets no place, so they are shown and
    // the layout requests flushed once more before their geometry is read.
    ui.tabl0->show();
    ui.tabl1->show();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Without this check three empty rectangles would count as equal.
    EXPECT_FALSE(ui.tabl->geometry().isEmpty());
    EXPECT_EQ(ui.tabl0->geometry(), ui.tabl->geometry());
    EXPECT_EQ(ui.tabl1->geometry(), ui.tabl->geometry());
}

// Qt's own compound widgets (scroll areas, spin boxes, tab bars) bring unnamed inner
// parts; everything else under the window is ours and must be named.
bool isInsideQtCompound(const QWidget *widget, const QWidget *window)
{
    // The walk starts at the parent, so a scroll area such as Memo1 is itself still checked, while
    // its viewport and scroll bars are passed over. It stops at the window, which ends it for
    // ordinary widgets.
    for (const QWidget *p = widget->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea *>(p) || qobject_cast<const QAbstractSpinBox *>(p) ||
            qobject_cast<const QTabBar *>(p))
            return true;
    return false;
}

// Lists the kinds of widget a user operates or reads a value from; labels and plain frames are
// left out and need only an object name. A new kind of control has to be added here to be checked
// for an accessible name.
bool isInteractive(const QWidget *widget)
{
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QLineEdit *>(widget) ||
           qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QTableView *>(widget) ||
           qobject_cast<const QDateEdit *>(widget) || qobject_cast<const VerticalGauge *>(widget);
}

TEST_F(Form1LayoutTest, EveryWidgetIsNamedAndEveryControlReadable)
{
    int interactive = 0;
    // findChildren goes through all levels and includes hidden widgets, so pages and panels that
    // are not shown are checked as well.
    for (const QWidget *widget : window.findChildren<QWidget *>()) {
        if (isInsideQtCompound(widget, &window))
            continue;
        // The class name is included because the object name may be the very thing that is
        // missing.
        const std::string id =
            widget->objectName().toStdString() + " (" + widget->metaObject()->className() + ")";
        EXPECT_FALSE(widget->objectName().isEmpty()) << id;
        if (isInteractive(widget)) {
            ++interactive;
            // Trimmed first, so a name made of spaces alone counts as missing.
            EXPECT_FALSE(widget->accessibleName().trimmed().isEmpty()) << id;
        }
    }
    EXPECT_GT(interactive, 60); // sanity: the walk really reached the pages and panels

    // Controls whose caption says little when read aloud, or that have none: esc1 shows X but must
    // be announced as Закрыть, and Help shows a question mark but is announced as Справка.
    const std::pair<const char *, const char *> spoken[] = {{"Help", "Справка"},
                                                            {"Minus", "Минус"},
                                                            {"esc1", "Закрыть"},
                                                            {"Errors", "Сообщения"},
                                                            {"Memo2", "Справочник команд"},
                                                            {"tabl", "Таблица за день"},
                                                            {"UpButton", "Больше"},
                                                            {"DownButton", "Меньше"}};
    for (const auto &[name, accessibleName] : spoken)
        EXPECT_EQ(unique<QWidget>(name)->accessibleName(), QString::fromUtf8(accessibleName)) << name;
}

TEST_F(Form1LayoutTest, BannerIsLoaded)
{
    QImageReader reader(QString::fromLatin1(Form1Layout::kBannerResource));
    // Checked on its own, so a missing resource or JPEG plugin shows up here before the size
    // comparison fails.
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    const QImage banner = reader.read();
    EXPECT_EQ(banner.size(), QSize(350, 70)) << reader.errorString().toStdString();
    // The label holds the picture at its full size of 350 x 70, not a scaled copy.
    EXPECT_EQ(unique<QLabel>("Image1")->pixmap().size(), QSize(350, 70));
}

} // namespace
} // namespace kestrel::ui
