/*
 * Builds the whole main window in code: status bar, search splash, tabbed pages, floating edit
 * panels and menus. setupUi runs the build steps in a fixed order, and the results are left in
 * members for other code to connect and fill. Qt parents own the widgets, so the members are plain
 * pointers that live as long as the window. The pages use layouts, while the splash, the floating
 * panels and the time range row are placed by pixel arithmetic. No signal is connected here, and
 * the main panel, its tabs and the floating panels start hidden.
 */
#include "ui/Form1Layout.h"

#include "ui/BatteryPage.h"
#include "ui/CalibrationFrame.h"
#include "ui/DisplayRules.h"
#include "ui/ShapeFrame.h"
#include "ui/StatusFrame.h"
#include "ui/TerminalReference.h"
#include "ui/UpDown.h"

#include <QAction>
#include <QCheckBox>
#include <QDate>
#include <QDateEdit>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

// Resources live in the static core library; nothing else would pull them into the program.
static void initKestrelResources()
{
    // The static initialiser runs the registration once, however many windows are set up. The
    // function stands outside the namespaces because Q_INIT_RESOURCE declares an external function
    // and does not work inside one.
    static const bool done = [] {
        Q_INIT_RESOURCE(kestrel);
        return true;
    }();
    Q_UNUSED(done);
}

namespace kestrel::ui {
namespace {

const QColor kBackground(240, 240, 240);
const QColor kPanelGrey(212, 208, 200);
const QColor kNavy(0, 0, 128);
const QColor kMaroon(128, 0, 0);
const QColor kDarkRed(170, 0, 0);
const QColor kNoteRed(225, 0, 0);

constexpr int kEditPanelWidth = 241;
constexpr int kEditPanelHeight = 45;
constexpr int kGridRowHeight = 15;

QString str(const char *latin1)
{
    // Good for ASCII object names only; Cyrillic text has to go through QStringLiteral, or each of
    // its UTF-8 bytes would become a separate character.
    return QString::fromLatin1(latin1);
}

void setTag(QObject *object, int tag)
{
    // A dynamic property, so widgets and menu actions alike can carry a number without a subclass.
    // It is read back with property("Tag") under exactly this spelling.
    object->setProperty("Tag", tag);
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    // Labels draw with WindowText and buttons with ButtonText; setting both makes the helper work
    // for either.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

void fillBackground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    // A plain child widget does not paint its Window colour by itself; without this flag the
    // palette change would stay invisible.
    widget->setAutoFillBackground(true);
}

template <typename W> W *named(W *widget, const char *name)
{
    // Returns the pointer with its own type, so a widget can be created, named and assigned in one
    // expression.
    widget->setObjectName(str(name));
    return widget;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text)
{
    return named(new QLabel(text, parent), name);
}

QLineEdit *makeEdit(QWidget *parent, const char *name, const QString &accessibleName)
{
    auto *edit = named(new QLineEdit(parent), name);
    edit->setAccessibleName(accessibleName);
    return edit;
}

// A flat button and the thin rectangle drawn around it, made as siblings: the
// rectangle lies on top and lets the mouse through to the button.
struct FramedButton
{
    // Both widgets belong to the parent they were created with. The struct is only a pair of
    // pointers and may be copied or go out of scope.
    QPushButton *button;
    ShapeFrame *shape;

    void place(const QRect &rect) const
    {
        // The outline takes the whole rectangle and the button one pixel less on each side: a 24
        // by 22 rectangle leaves a button of 22 by 20.
        button->setGeometry(rect.adjusted(1, 1, -1, -1));
        shape->setGeometry(rect);
    }
    void addTo(QGridLayout *grid, int row, int column) const
    {
        // Both share one cell; the button keeps a pixel clear for the outline.
        auto *inset = new QGridLayout;
        inset->setContentsMargins(1, 1, 1, 1);
        inset->addWidget(button);
        grid->addLayout(inset, row, column);
        grid->addWidget(shape, row, column);
    }
};

FramedButton makeFramedButton(QWidget *parent, const char *name, const QString &caption, const QColor &color,
                              const QString &shapeName = {}, const QString &accessibleName = {})
{
    auto *button = named(new QPushButton(caption, parent), name);
    button->setFlat(true);
    button->setAccessibleName(accessibleName.isEmpty() ? caption : accessibleName);
    // Created after the button on purpose: a later sibling is stacked higher, so the button cannot
    // paint over the outline.
    auto *shape = new ShapeFrame(parent);
    // Without an explicit name the outline is called after its button, so "Help" gets "HelpShape".
    shape->setObjectName(shapeName.isEmpty() ? str(name) + QStringLiteral("Shape") : shapeName);
    shape->setPenColor(color);
    return {button, shape};
}

QPlainTextEdit *makeMemo(QWidget *parent, const char *name, const QString &accessibleName)
{
    auto *memo = named(new QPlainTextEdit(parent), name);
    memo->setAccessibleName(accessibleName);
    return memo;
}

QFont fixedPitchFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!QFontInfo(font).fixedPitch()) {
        // Some platforms answer with a proportional font; ask by family and hint instead.
        font = QFont(QStringLiteral("DejaVu Sans Mono"));
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
    }
    font.setPointSize(9);
    return font;
}

QTableView *makeDayGrid(QWidget *parent, const char *name, const QString &accessibleName)
{
    auto *grid = named(new QTableView(parent), name);
    grid->setAccessibleName(accessibleName);
    grid->verticalHeader()->hide();
    // The style's own minimum can be larger than 15 pixels, so it is lowered together with the
    // default row height.
    grid->verticalHeader()->setMinimumSectionSize(kGridRowHeight);
    grid->verticalHeader()->setDefaultSectionSize(kGridRowHeight);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A permanent scroll bar keeps the width left for the columns the same whether the day has few
    // rows or many.
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return grid;
}

QFrame *makeEditPanel(QWidget *parent, const char *name)
{
    auto *panel = named(new QFrame(parent), name);
    panel->setFrameShape(QFrame::Box);
    panel->setLineWidth(1);
    fillBackground(panel, kPanelGrey);
    // The controls inside are placed by hand against this fixed size, so a change of either
    // constant means checking their rectangles too.
    panel->resize(kEditPanelWidth, kEditPanelHeight);
    panel->hide();
    return panel;
}

// The small "X" that closes an edit panel, in the panel's top right corner.
QPushButton *makeCloseButton(QWidget *panel, const char *name, int tag)
{
    const FramedButton close =
        makeFramedButton(panel, name, QStringLiteral("X"), kDarkRed, {}, QStringLiteral("Закрыть"));
    // With a panel width of 241 the button starts at 222 and is 17 wide, which leaves 2 pixels to
    // the right edge.
    close.place(QRect(kEditPanelWidth - 19, 2, 17, 15));
    setTag(close.button, tag);
    return close.button;
}

const QString kDistributionNotice =
    QStringLiteral("Программа Kestrel распространяется бесплатно для некоммерческого использования.\n"
                   "\n"
                   "Вы можете свободно передавать программу другим лицам при условии, что её дистрибутив "
                   "остаётся неизменным.\n"
                   "\n"
                   "Если Вы помещаете программу в сборник на CD-ROM, пожалуйста, сообщите об этом автору.\n"
                   "\n"
                   "ПРОГРАММА ПОСТАВЛЯЕТСЯ «КАК ЕСТЬ» (AS IS), БЕЗ КАКИХ-ЛИБО ГАРАНТИЙ. ВЫ ИСПОЛЬЗУЕТЕ ЕЁ НА "
                   "СВОЙ СТРАХ И РИСК. АВТОР НЕ НЕСЁТ ОТВЕТСТВЕННОСТИ ЗА ПОТЕРЮ ИЛИ ПОВРЕЖДЕНИЕ ДАННЫХ, "
                   "УПУЩЕННУЮ ВЫГОДУ И ЛЮБЫЕ ДРУГИЕ ПОТЕРИ, ВОЗНИКШИЕ В РЕЗУЛЬТАТЕ ИСПОЛЬЗОВАНИЯ ИЛИ "
                   "НЕПРАВИЛЬНОГО ИСПОЛЬЗОВАНИЯ ПРОГРАММЫ.");

} // namespace

void Form1Layout::setupUi(QMainWindow *window)
{
    initKestrelResources();

    window->setObjectName(QStringLiteral("Form1"));
    window->setWindowTitle(QStringLiteral(".:Kestrel:."));
    // CustomizeWindowHint switches off the default title bar buttons, so each wanted one is
    // listed. There is no maximize button, in keeping with the fixed size set below.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
    fillBackground(window, kBackground);

    // The order matters: buildPanel reads the height of the status bar, and buildMenus attaches
    // menus to the fields of Frame2, which buildPanel creates.
    buildStatusBar(window);
    buildSlash(window);
    buildPanel(window);
    buildMenus(window);

    // Created but not started. Once started it fires a single time, from the event loop, so its
    // handler runs after the code that started it has returned to the loop.
    Start = named(new QTimer(window), "Start");
    Start->setSingleShot(true);
    Start->setInterval(1);

    window->setFixedSize(kWindowWidth, kWindowHeight);
    // The available geometry leaves out task bars and docks. Without a screen the window stays
    // where the platform puts it.
    if (const QScreen *screen = window->screen())
        window->move(screen->availableGeometry().center() - QPoint(kWindowWidth / 2, kWindowHeight / 2));
}

void Form1Layout::buildStatusBar(QMainWindow *window)
{
    Status = named(new QStatusBar(window), "Status");
    Status->setSizeGripEnabled(false);
    StatusPanel0 = makeLabel(Status, "StatusPanel0", {});
    // The fixed width keeps the panel from growing or shrinking with the text put into it.
    StatusPanel0->setFixedWidth(300);
    StatusPanel0->setAccessibleName(QStringLiteral("Модель и порт"));
    Status->addWidget(StatusPanel0);
    window->setStatusBar(Status);
}

void Form1Layout::buildSlash(QMainWindow *window)
{
    constexpr int kWidth = 420;
    constexpr int kHeight = 89;
    Slash = named(new QWidget(window), "Slash");
    // A child of the window and not of Panel, so it can be seen while Panel is hidden. The parts
    // inside are stacked without gaps: the picture ends at 71, the caption ends at 83, and the 6
    // pixel bar fills the rest down to 89.
    Slash->setGeometry((kWindowWidth - kWidth) / 2, 60, kWidth, kHeight);
    fillBackground(Slash, Qt::white);

    Image1 = makeLabel(Slash, "Image1", {});
    Image1->setGeometry((kWidth - 350) / 2, 1, 350, 70);
    Image1->setAccessibleName(QStringLiteral("Kestrel"));
    QImageReader reader(QString::fromLatin1(kBannerResource));
    // If the picture cannot be read, the image and the pixmap are null and the label just stays
    // empty; the rest of the window is built as usual.
    Image1->setPixmap(QPixmap::fromImage(reader.read()));

    Label1 = makeLabel(Slash, "Label1", QStringLiteral("Идет поиск..."));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setGeometry(0, 71, kWidth, 12);

    Bar = named(new QProgressBar(Slash), "Bar");
    Bar->setRange(0, 29);
    Bar->setValue(0);
    Bar->setTextVisible(false);
    Bar->setAccessibleName(QStringLiteral("Ход поиска"));
    Bar->setGeometry(0, kHeight - 6, kWidth, 6);
}

void Form1Layout::buildPanel(QMainWindow *window)
{
    Panel = named(new QWidget(window), "Panel");
    window->setCentralWidget(Panel);
    Panel->hide();

    // Panel has not been laid out yet, so its own height is of no use here. The height is worked
    // out from the window and the size hint of the status bar, which is why the status bar must
    // exist already.
    const int height = kWindowHeight - Status->sizeHint().height();
    constexpr int kErrorsHeight = 46;
    // The lower 72 pixels are shared by two strips. The message box takes the last 48, margin
    // included, and starts at rowTop + 24; the 22 pixel button above it starts at rowTop + 1 and
    // ends just before it.
    const int rowTop = height - kErrorsHeight - 26;

    Page = named(new QTabWidget(Panel), "Page");
    Page->setTabPosition(QTabWidget::West);
    // Small print on the tabs so that all six captions fit down the left edge.
    QFont tabFont = Page->tabBar()->font();
    tabFont.setPointSizeF(7.0);
    Page->tabBar()->setFont(tabFont);
    Page->tabBar()->setStyleSheet(
        QStringLiteral("QTabBar::tab { padding: 1px 1px; border: 1px solid #a0a0a0; background: #e4e4e4; }"
                       "QTabBar::tab:selected { background: white; }"));
    Page->setAccessibleName(QStringLiteral("Страницы"));
    Page->setGeometry(2, 2, kWindowWidth - 4, rowTop - 4);
    // Page is hidden in its own right, so showing Panel alone does not bring up the tabs; both
    // have to be shown.
    Page->hide();
    const char *const sheetNames[] = {"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4", "TabSheet5"};
    const QString captions[] = {QStringLiteral("Состояние"), QStringLiteral("Терминал"),
                                QStringLiteral("Калибровка"), QStringLiteral("История"),
                                QStringLiteral("Об авторах")};
    // Addresses of the members, so the loop can fill them. The three arrays are matched by
    // position and must keep the same order and length.
    QWidget **sheets[] = {&TabSheet1, &TabSheet2, &TabSheet3, &TabSheet4, &TabSheet5};
    for (int i = 0; i < 5; ++i) {
        *sheets[i] = named(new QWidget(Page), sheetNames[i]);
        Page->addTab(*sheets[i], captions[i]);
    }
    // The battery passport, after the history.
    BatterySheet = named(new BatteryPage(Page), "BatterySheet");
    BatterySheet->setAccessibleName(QStringLiteral("Батарея"));
    // The five sheets hold indexes 0 to 4 at this point. Inserting at 4 puts the battery tab there
    // and moves TabSheet5 to index 5, which matters to code that selects or compares tabs by
    // index.
    Page->insertTab(4, BatterySheet, QStringLiteral("Батарея"));
    buildStatusPage();
    buildTerminalPage();
    buildCalibrationPage();
    buildHistoryPage();
    buildAboutPage();

    Auto = named(new QCheckBox(QStringLiteral("Автосохранение сообщений"), Panel), "Auto");
    // Checked before anything can be connected to the box, so the start value triggers no handler.
    Auto->setChecked(true);
    Auto->setAccessibleName(Auto->text());
    Auto->setGeometry(6, rowTop + 3, 240, 18);

    const FramedButton history = makeFramedButton(Panel, "HisBut", QStringLiteral("история сообщений"), kNavy,
                                                  QStringLiteral("Shape6"));
    history.place(QRect(kWindowWidth - 146, rowTop + 1, 142, 22));
    HisBut = history.button;

    Errors = makeMemo(Panel, "Errors", QStringLiteral("Сообщения"));
    Errors->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Errors->setGeometry(2, height - kErrorsHeight - 2, kWindowWidth - 4, kErrorsHeight);

    // Created after Page, so it lies over the top right corner of the tabs and stays reachable on
    // every page.
    HelpPanel = named(new QWidget(Panel), "HelpPanel");
    HelpPanel->setGeometry(kWindowWidth - 26, 2, 24, 22);
    const FramedButton help =
        makeFramedButton(HelpPanel, "Help", QStringLiteral("?"), kNavy, {}, QStringLiteral("Справка"));
    help.place(QRect(0, 0, 24, 22));
    Help = help.button;

    buildCalibrationPanel();
    buildEditPanels();
    // The floating panels are children of Panel, just like Page, so its geometry is in their
    // coordinates. They must have their sizes by now: a 241 by 45 panel is moved 120 left and 22
    // up from the centre. Being created after Page, they appear above it when shown.
    const QPoint middle = Page->geometry().center();
    for (QWidget *panel : {Pizm1, PIzm2, PIzm3, PCancel})
        panel->move(middle - QPoint(panel->width() / 2, panel->height() / 2));
}

void Form1Layout::buildStatusPage()
{
    Frame1 = new TFrame1(TabSheet1);

    auto *buttons = new QGridLayout;
    buttons->setHorizontalSpacing(6);
    const FramedButton test1 =
        makeFramedButton(TabSheet1, "TestButton1", QStringLiteral("Тест индикации"), kDarkRed, str("Shape1"));
    const FramedButton test2 = makeFramedButton(
        TabSheet1, "TestButton2", QStringLiteral("Имитация сбоя питания"), kDarkRed, str("Shape2"));
    const FramedButton test3 =
        makeFramedButton(TabSheet1, "TestButton3", QStringLiteral("Тест батарей"), kDarkRed, str("Shape3"));
    int column = 0;
    // Iterating over references is enough, since the pairs hold only pointers; column counts up so
    // that the buttons stand left to right in the order of the list.
    for (const FramedButton &test : {test1, test2, test3}) {
        test.button->setMinimumHeight(22);
        test.addTo(buttons, 0, column++);
    }
    TestButton1 = test1.button;
    TestButton2 = test2.button;
    TestButton3 = test3.button;
    Shape1 = test1.shape;
    Shape2 = test2.shape;
    Shape3 = test3.shape;
    setTag(TestButton1, 1);
    setTag(TestButton2, 2);
    setTag(TestButton3, 3);

    auto *layout = new QVBoxLayout(TabSheet1);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(4);
    // The stretch gives all spare height to the frame, and the button row keeps its natural
    // height.
    layout->addWidget(Frame1, 1);
    layout->addLayout(buttons);
}

void Form1Layout::buildTerminalPage()
{
    Memo1 = makeMemo(TabSheet2, "Memo1", QStringLiteral("Терминал"));
    Memo1->setFont(fixedPitchFont());

    StaticText1 = makeLabel(TabSheet2, "StaticText1", QStringLiteral(" Команды "));
    fillBackground(StaticText1, Qt::white);
    // Fixed in both directions, so the white background covers just the words and not the full
    // width of the page.
    StaticText1->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    Memo2 = makeMemo(TabSheet2, "Memo2", QStringLiteral("Справочник команд"));
    Memo2->setFont(fixedPitchFont());
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo2->setPlainText(terminalReferenceLines().join(u'\n'));

    auto *layout = new QVBoxLayout(TabSheet2);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);
    layout->addWidget(Memo1, 1);
    layout->addSpacing(4);
    layout->addWidget(StaticText1, 0, Qt::AlignLeft);
    // The same stretch as Memo1, so the two memos share the free height equally.
    layout->addWidget(Memo2, 1);
}

void Form1Layout::buildCalibrationPage()
{
    Frame2 = new TFrame2(TabSheet3);

    auto *buttons = new QGridLayout;
    buttons->setHorizontalSpacing(6);
    const FramedButton calibrate = makeFramedButton(
        TabSheet3, "KalibButton1", QStringLiteral("Калибровка батарей"), kMaroon, str("Shape4"));
    const FramedButton repair =
        makeFramedButton(TabSheet3, "KalibButton2", QStringLiteral("Устранение дефекта при замене батарей"),
                         kMaroon, str("Shape5"));
    calibrate.button->setMinimumHeight(22);
    repair.button->setMinimumHeight(22);
    calibrate.addTo(buttons, 0, 0);
    repair.addTo(buttons, 0, 1);
    // The second caption is much longer, so the width is shared 2 to 3: of 500 free pixels the
    // buttons get about 200 and 300, as far as their minimum widths allow.
    buttons->setColumnStretch(0, 2);
    buttons->setColumnStretch(1, 3);
    KalibButton1 = calibrate.button;
    KalibButton2 = repair.button;
    Shape4 = calibrate.shape;
    Shape5 = repair.shape;

    // The start text equals what calibrationReadiness gives for the Edit wording when neither
    // condition is met, and the maroon frames match that state as well. A change to the wording
    // there has to be repeated here.
    Label3 =
        makeLabel(TabSheet3, "Label3",
                  QStringLiteral("*   До калибровки батарей необходимо увеличить нагрузку до 35% или более") +
                      u'\n' + QStringLiteral("*   Необходимо зарядить батареи до 100%"));
    Label3->setWordWrap(true);
    setTextColor(Label3, kMaroon);

    Label8 = makeLabel(TabSheet3, "Label8", {});
    QFont bold = Label8->font();
    bold.setBold(true);
    Label8->setFont(bold);

    auto *layout = new QVBoxLayout(TabSheet3);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(Frame2);
    layout->addLayout(buttons);
    layout->addWidget(Label3);
    layout->addWidget(Label8);
    // The stretch at the end takes the spare height and keeps everything above it at the top of
    // the page.
    layout->addStretch(1);
}

void Form1Layout::buildHistoryPage()
{
    name = named(new QDateEdit(QDate::currentDate(), TabSheet4), "name");
    name->setCalendarPopup(true);
    name->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    name->setAccessibleName(QStringLiteral("Дата"));
    Label7 = makeLabel(TabSheet4, "Label7", QStringLiteral("данные за"));

    const FramedButton excel = makeFramedButton(TabSheet4, "SpeedButton1",
                                                QStringLiteral("сохранить в Excel"), kNavy, str("Shape7"));
    excel.button->setMinimumSize(120, 22);
    SpeedButton1 = excel.button;
    const FramedButton chart =
        makeFramedButton(TabSheet4, "ChartButton", QStringLiteral("График"), kNavy, str("ChartShape"));
    chart.button->setMinimumSize(70, 22);
    ChartButton = chart.button;

    tabl = makeDayGrid(TabSheet4, "tabl", QStringLiteral("Таблица за день"));
    tabl0 = makeDayGrid(TabSheet4, "tabl0", QStringLiteral("Таблица за выбранный день"));
    tabl1 = makeDayGrid(TabSheet4, "tabl1", QStringLiteral("Таблица за интервал"));
    tabl0->hide();
    tabl1->hide();

    // The time fields sit in the gap of the label "с ... до", so this row is placed by hand.
    auto *range = named(new QWidget(TabSheet4), "RangeBox");
    // The row has no layout and so offers no size hint; without a fixed height the page layout
    // would not know how much room to leave for it.
    range->setFixedHeight(24);
    Label6 = makeLabel(range, "Label6", QStringLiteral("с                         до"));
    Label6->adjustSize();
    Label6->move(2, 4);
    const QFontMetrics metrics(Label6->font());
    // The gap is measured in the label's own font: the 2 is the label's x position, and the text
    // before the gap gives the offset of the first field.
    const int gapStart = 2 + metrics.horizontalAdvance(QStringLiteral("с "));
    const int gapEnd = 2 + metrics.horizontalAdvance(QStringLiteral("с                        "));
    // The width follows the gap but never falls below 56 pixels: a measured gap of 40 still gives
    // a field of 56, which then reaches beyond the gap.
    const int maskWidth = qMax(56, gapEnd - gapStart);
    // Inside the lambda "name" is the parameter, which hides the date field member of the same
    // name.
    auto makeMask = [range, maskWidth](const char *name, const QString &text, const QString &accessibleName) {
        QLineEdit *mask = makeEdit(range, name, accessibleName);
        // The mask fixes the places of the digits and colons, with "_" shown for an empty place.
        // Only the first digit is required, and the values are not limited: 29:75:00 fits the
        // mask.
        mask->setInputMask(QStringLiteral("90:00:00;_"));
        mask->setText(text);
        mask->resize(maskWidth, 21);
        return mask;
    };
    SMask = makeMask("SMask", QStringLiteral("00:00:00"), QStringLiteral("Начало интервала"));
    FMask = makeMask("FMask", QStringLiteral("23:59:59"), QStringLiteral("Конец интервала"));
    SMask->move(gapStart, 1);
    const int afterLabel = 2 + metrics.horizontalAdvance(Label6->text()) + 4;
    // Normally the second field starts 4 pixels after the label. If the first field was widened to
    // its minimum, the second alternative moves this one further right, leaving room for the word
    // between them.
    FMask->move(qMax(afterLabel, gapStart + maskWidth + metrics.horizontalAdvance(QStringLiteral("до")) + 6),
                1);

    // The running left edge of the next button. placeButton holds it by reference and advances it,
    // so the order of the calls below is the order on screen. A caption of 60 pixels makes a
    // button of 76, and the next one starts 82 pixels further on.
    int x = FMask->x() + maskWidth + 10;
    auto placeButton = [range, &x](const char *name, const QString &caption, const char *shape) {
        const FramedButton framed = makeFramedButton(range, name, caption, kNavy, str(shape));
        const int width = framed.button->fontMetrics().horizontalAdvance(caption) + 16;
        framed.place(QRect(x, 0, width, 23));
        x += width + 6;
        return framed.button;
    };
    b1 = placeButton("b1", QStringLiteral("Установить"), "Shape8");
    b2 = placeButton("b2", QStringLiteral("Обновить"), "Shape9");
    SpeedButton2 = placeButton("SpeedButton2", QStringLiteral("Сегодня"), "Shape10");

    auto *header = new QGridLayout;
    header->addWidget(name, 0, 0);
    header->addWidget(Label7, 0, 1);
    // The empty column 2 takes the spare width, which pushes the two buttons to the right while
    // the date stays on the left.
    header->setColumnStretch(2, 1);
    chart.addTo(header, 0, 3);
    excel.addTo(header, 0, 4);
    header->setColumnMinimumWidth(5, 22); // room for the help button in the corner

    auto *grids = new QGridLayout;
    // All three tables share one cell, so whichever is shown fills the same area. With tabl0 and
    // tabl1 hidden, the page opens on tabl; switching tables means hiding one and showing another.
    for (QTableView *grid : {tabl, tabl0, tabl1})
        grids->addWidget(grid, 0, 0);
    tabl->raise();

    auto *layout = new QVBoxLayout(TabSheet4);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(4);
    layout->addLayout(header);
    layout->addLayout(grids, 1);
    layout->addWidget(range);
}

void Form1Layout::buildAboutPage()
{
    Label11 = makeLabel(TabSheet5, "Label11", QStringLiteral("Kestrel 2.0 beta"));
    QFont title = Label11->font();
    title.setPointSize(20);
    title.setWeight(QFont::Black);
    Label11->setFont(title);
    Label11->setAlignment(Qt::AlignCenter);

    Label12 = makeLabel(TabSheet5, "Label12",
                        QStringLiteral("Разработка: команда Kestrel\n"
                                       "Проверка на оборудовании: сервисная группа Kestrel\n"
                                       "Справка и переводы: редакция Kestrel"));
    Label12->setAlignment(Qt::AlignCenter);

    Label13 =
        makeLabel(TabSheet5, "Label13", QStringLiteral("Все вопросы, предложения и пожелания шлите на :"));
    Label14 = makeLabel(TabSheet5, "Label14", QString::fromLatin1(kMailAddress));
    // Lets the user mark the address with the mouse and copy it.
    Label14->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(Label14, kNavy);

    Label4 = makeLabel(TabSheet5, "Label4", QStringLiteral("Сайт программы:"));
    Label2 = makeLabel(TabSheet5, "Label2", QString::fromLatin1(kWebAddress));
    // Underline, colour and hand cursor only give the label the look of a link; nothing here
    // reacts to a click.
    QFont link = Label2->font();
    link.setUnderline(true);
    Label2->setFont(link);
    Label2->setCursor(Qt::PointingHandCursor);
    setTextColor(Label2, QColor(0, 0, 255));

    Memo3 = makeMemo(TabSheet5, "Memo3", QStringLiteral("Условия распространения"));
    Memo3->setReadOnly(true);
    Memo3->setPlainText(kDistributionNotice);

    auto *mail = new QHBoxLayout;
    mail->addWidget(Label13);
    mail->addWidget(Label14);
    mail->addStretch(1);
    auto *site = new QHBoxLayout;
    site->addWidget(Label4);
    site->addWidget(Label2);
    site->addStretch(1);

    auto *layout = new QVBoxLayout(TabSheet5);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(Label11);
    layout->addWidget(Label12);
    layout->addLayout(mail);
    layout->addLayout(site);
    // The notice is the only item with a stretch, so it takes the height left over by the rows
    // above and scrolls if its text is longer.
    layout->addWidget(Memo3, 1);
}

void Form1Layout::buildCalibrationPanel()
{
    constexpr int kWidth = 241;
    constexpr int kHeight = 70;
    PCancel = named(new QWidget(Panel), "PCancel");
    PCancel->resize(kWidth, kHeight);
    fillBackground(PCancel, kPanelGrey);
    PCancel->hide();

    StaticText2 = makeLabel(PCancel, "StaticText2", QStringLiteral("Идет калибровка"));
    fillBackground(StaticText2, Qt::white);
    setTextColor(StaticText2, Qt::red);
    StaticText2->setAlignment(Qt::AlignCenter);
    StaticText2->setGeometry(10, 8, kWidth - 20, 22);

    const FramedButton cancel = makeFramedButton(PCancel, "Cancel", QStringLiteral("Отменить"), kNavy);
    // Centred by arithmetic: (241 - 90) / 2 puts the left edge at 75. The button ends at 62,
    // inside the panel height of 70.
    cancel.place(QRect((kWidth - 90) / 2, 38, 90, 24));
    Cancel = cancel.button;

    // Made last so that it lies on top of the other children and its outline is not covered. It
    // spans the entire panel, which works only because a ShapeFrame lets the mouse through to the
    // button beneath.
    Border = named(new ShapeFrame(PCancel), "Border");
    Border->setPenColor(kCancelBorderBlue);
    Border->setPenWidth(2);
    Border->setGeometry(0, 0, kWidth, kHeight);
}

void Form1Layout::buildEditPanels()
{
    // Text entry.
    Pizm1 = makeEditPanel(Panel, "Pizm1");
    Text1 = makeEdit(Pizm1, "Text1", QStringLiteral("Новое значение"));
    // The line and the close button of a panel carry the same number, 1 to 3, so a handler shared
    // by the panels can tell which one it was called for.
    setTag(Text1, 1);
    Text1->setGeometry(8, 12, 150, 21);
    const FramedButton ok1 = makeFramedButton(Pizm1, "Ok1", QStringLiteral("OK"), kNavy);
    ok1.place(QRect(166, 12, 44, 21));
    Ok1 = ok1.button;
    esc1 = makeCloseButton(Pizm1, "esc1", 1);

    // Stepping.
    PIzm2 = makeEditPanel(Panel, "PIzm2");
    Text2 = makeEdit(PIzm2, "Text2", QStringLiteral("Текущее значение"));
    setTag(Text2, 2);
    Text2->setGeometry(8, 12, 100, 21);
    const FramedButton minus =
        makeFramedButton(PIzm2, "Minus", QStringLiteral("–"), kNavy, {}, QStringLiteral("Минус"));
    minus.place(QRect(114, 12, 24, 21));
    Minus = minus.button;
    const FramedButton plus =
        makeFramedButton(PIzm2, "Plus", QStringLiteral("+"), kNavy, {}, QStringLiteral("Плюс"));
    plus.place(QRect(142, 12, 24, 21));
    Plus = plus.button;
    const FramedButton ok2 = makeFramedButton(PIzm2, "Ok2", QStringLiteral("OK"), kNavy);
    ok2.place(QRect(172, 12, 40, 21));
    Ok2 = ok2.button;
    esc2 = makeCloseButton(PIzm2, "esc2", 2);

    // Registers.
    PIzm3 = makeEditPanel(Panel, "PIzm3");
    Text3 = makeEdit(PIzm3, "Text3", QStringLiteral("Значение регистра"));
    setTag(Text3, 3);
    // Two characters are enough for one byte in hexadecimal, 00 to FF, the digits that
    // text3KeyDecision lets through.
    Text3->setMaxLength(2);
    Text3->setText(QStringLiteral("0"));
    Text3->setGeometry(8, 5, 40, 21);
    // The member UpDown hides the class of the same name inside this method, so the type has to be
    // written with its namespace.
    UpDown = new ui::UpDown(PIzm3);
    UpDown->setAccessibleName(QStringLiteral("Шаг регистра"));
    UpDown->setGeometry(49, 5, 17, 21);
    const FramedButton ok3 = makeFramedButton(PIzm3, "Ok3", QStringLiteral("OK"), kNavy);
    ok3.place(QRect(76, 5, 44, 21));
    Ok3 = ok3.button;
    esc3 = makeCloseButton(PIzm3, "esc3", 3);
    Label5 = makeLabel(PIzm3, "Label5", {});
    Label5->setAlignment(Qt::AlignCenter);
    setTextColor(Label5, kNoteRed);
    // This line of text is why the controls of this panel sit at 5 and not at 12 as in the other
    // two: they end at 26, and the label takes 28 to 43 of the 45 pixel height.
    Label5->setGeometry(2, 28, kEditPanelWidth - 4, 15);
}

void Form1Layout::buildMenus(QMainWindow *window)
{
    // Each menu has one item, handed back through the pointer argument. The menus belong to the
    // window, not to the fields that open them, so several fields can share one.
    auto makeEditMenu = [window](const char *menuName, const char *itemName, QAction **item) {
        auto *menu = named(new QMenu(window), menuName);
        *item = menu->addAction(QStringLiteral("Изменить"));
        (*item)->setObjectName(str(itemName));
        return menu;
    };
    Izm1 = makeEditMenu("Izm1", "N1", &N1);
    Izm2 = makeEditMenu("Izm2", "N2", &N2);
    Izm3 = makeEditMenu("Izm3", "N3", &N3);

    // The three ranges cover fields 1 to 17 without a gap or an overlap. A field added to Frame2
    // needs a place in one of them, or it gets no edit menu here.
    for (int n = 1; n <= 4; ++n)
        Frame2->setFieldMenu(Frame2->field(n), Izm1);
    for (int n = 5; n <= 13; ++n)
        Frame2->setFieldMenu(Frame2->field(n), Izm2);
    for (int n = 14; n <= 17; ++n)
        Frame2->setFieldMenu(Frame2->field(n), Izm3);

    TrayMenu = named(new QMenu(window), "TrayMenu");
    auto addItem = [this](const char *itemName, const QString &caption, int tag) {
        QAction *item = TrayMenu->addAction(caption);
        item->setObjectName(str(itemName));
        // A negative tag means that the property is not set at all. Reading it then gives an
        // invalid QVariant, which converts to 0, so real tags start at 1.
        if (tag >= 0)
            setTag(item, tag);
        return item;
    };
    auto addSeparator = [this](const char *itemName) {
        QAction *separator = TrayMenu->addSeparator();
        separator->setObjectName(str(itemName));
        return separator;
    };
    N5 = addItem("N5", QStringLiteral("Напряжение сети"), 1);
    N6 = addItem("N6", QStringLiteral("Температура"), 2);
    N7 = addItem("N7", QStringLiteral("Напряжение батарей"), 3);
    N4 = addSeparator("N4");
    Notifications = addItem("Notifications", QStringLiteral("Уведомления"), -1);
    Notifications->setCheckable(true);
    Notifications->setChecked(true);
    // Carries the same tag as N5, so the tag alone does not identify an item of this menu.
    N8 = addItem("N8", QStringLiteral("Свернуть"), 1);
    N9 = addSeparator("N9");
    N10 = addItem("N10", QStringLiteral("Выход"), -1);
}

} // namespace kestrel::ui
