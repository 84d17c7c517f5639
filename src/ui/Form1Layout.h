#pragma once

#include <QtGlobal>

class QAction;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTableView;
class QTimer;
class QWidget;

namespace kestrel::ui {

class BatteryPage;
class ShapeFrame;
class TFrame1;
class TFrame2;
class UpDown;

// Every control of the main window, built into a fixed 517 x 425 window with its names,
// captions, Tags and initial states. Behaviour is wired elsewhere; the only connections
// made here are the purely visual ones inside the custom widgets.
struct Form1Layout
{
    static constexpr int kWindowWidth = 517;
    static constexpr int kWindowHeight = 425;
    static constexpr const char *kWebAddress = "https://kestrel.example.org";
    static constexpr const char *kMailAddress = "kestrel@example.org";
    static constexpr const char *kBannerResource = ":/banner.jpg";

    void setupUi(QMainWindow *window);

    // Start-up panel.
    QWidget *Slash = nullptr;
    QLabel *Image1 = nullptr, *Label1 = nullptr;
    QProgressBar *Bar = nullptr;

    // Working panel.
    QWidget *Panel = nullptr;
    QTabWidget *Page = nullptr;
    QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr, *TabSheet4 = nullptr,
            *TabSheet5 = nullptr;
    QCheckBox *Auto = nullptr;
    QPushButton *HisBut = nullptr;
    QPlainTextEdit *Errors = nullptr;
    QWidget *HelpPanel = nullptr;
    QPushButton *Help = nullptr;

    // Calibration panel.
    QWidget *PCancel = nullptr;
    ShapeFrame *Border = nullptr;
    QLabel *StaticText2 = nullptr;
    QPushButton *Cancel = nullptr;

    // Edit panels.
    QWidget *Pizm1 = nullptr;
    QLineEdit *Text1 = nullptr;
    QPushButton *Ok1 = nullptr, *esc1 = nullptr;
    QWidget *PIzm2 = nullptr;
    QLineEdit *Text2 = nullptr;
    QPushButton *Minus = nullptr, *Plus = nullptr, *Ok2 = nullptr, *esc2 = nullptr;
    QWidget *PIzm3 = nullptr;
    QLineEdit *Text3 = nullptr;
    ui::UpDown *UpDown = nullptr; // qualified: the member takes the class's name
    QPushButton *Ok3 = nullptr, *esc3 = nullptr;
    QLabel *Label5 = nullptr;

    QStatusBar *Status = nullptr;
    QLabel *StatusPanel0 = nullptr;
    QTimer *Start = nullptr;

    QMenu *Izm1 = nullptr, *Izm2 = nullptr, *Izm3 = nullptr;
    QAction *N1 = nullptr, *N2 = nullptr, *N3 = nullptr;
    QMenu *TrayMenu = nullptr;
    QAction *N5 = nullptr, *N6 = nullptr, *N7 = nullptr, *N4 = nullptr, *N8 = nullptr, *N9 = nullptr,
            *N10 = nullptr;
    QAction *Notifications = nullptr; // check item: desktop notifications on or off

    // Page 0 "Состояние".
    TFrame1 *Frame1 = nullptr;
    QPushButton *TestButton1 = nullptr, *TestButton2 = nullptr, *TestButton3 = nullptr;
    ShapeFrame *Shape1 = nullptr, *Shape2 = nullptr, *Shape3 = nullptr;

    // Page 1 "Терминал".
    QPlainTextEdit *Memo1 = nullptr;
    QLabel *StaticText1 = nullptr;
    QPlainTextEdit *Memo2 = nullptr;

    // Page 2 "Калибровка".
    TFrame2 *Frame2 = nullptr;
    QPushButton *KalibButton1 = nullptr, *KalibButton2 = nullptr;
    ShapeFrame *Shape4 = nullptr, *Shape5 = nullptr;
    QLabel *Label3 = nullptr, *Label8 = nullptr;

    // Page 3 "История".
    QDateEdit *name = nullptr;
    QLabel *Label7 = nullptr;
    QTableView *tabl = nullptr, *tabl0 = nullptr, *tabl1 = nullptr;
    QLineEdit *SMask = nullptr, *FMask = nullptr;
    QLabel *Label6 = nullptr;
    QPushButton *b1 = nullptr, *b2 = nullptr, *SpeedButton1 = nullptr, *SpeedButton2 = nullptr;
    QPushButton *ChartButton = nullptr; // "График": the chart of the grid on screen

    // Page 4 "Батарея": the battery passport (a page of its own class).
    BatteryPage *BatterySheet = nullptr;

    // Page 5 "Об авторах".
    QLabel *Label11 = nullptr, *Label12 = nullptr, *Label13 = nullptr, *Label14 = nullptr, *Label4 = nullptr,
           *Label2 = nullptr;
    QPlainTextEdit *Memo3 = nullptr;

private:
    void buildSlash(QMainWindow *window);
    void buildPanel(QMainWindow *window);
    void buildStatusPage();
    void buildTerminalPage();
    void buildCalibrationPage();
    void buildHistoryPage();
    void buildAboutPage();
    void buildCalibrationPanel();
    void buildEditPanels();
    void buildMenus(QMainWindow *window);
    void buildStatusBar(QMainWindow *window);
};

} // namespace kestrel::ui
