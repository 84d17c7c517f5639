#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class QAction;
class QEvent;
class QMainWindow;

namespace kestrel::ui {

struct Form1Layout;

// The notification-area icon: it shows one live value of the UPS as a short text, names the
// chosen value in its hint, and its menu (TrayMenu) switches the value, hides the main window
// to the tray, brings it back and asks to leave the program.
//
// Where the desktop has no system tray the icon is not shown; everything else works the same
// and minimising leaves the window minimised on the task bar instead of hiding it.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    TrayIcon(QMainWindow *window, Form1Layout &form, QObject *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    void setHint(const QString &hint);
    QString hint() const;
    // The hint naming the value that trayValue selects; plain "Kestrel" for anything else.
    static QString hintFor(int trayValue);
    QImage iconImage() const;
    bool available() const;

    // Menu handlers.
    void N5Click(QAction *item);
    void N8Click();
    void TrayMinimizeToTray();

    // 1 mains voltage, 2 internal temperature, 3 battery voltage; 0 before the settings are read.
    int trayValue() const;
    void setTrayValue(int value);

signals:
    void trayValueChanged(int value);
    void exitRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void TrayClick(QSystemTrayIcon::ActivationReason reason);
    void N10Click();
    void redraw();
    // Hiding the window is only safe while an icon is on screen to bring it back.
    bool hidesToTray() const;

    QMainWindow *m_window;
    Form1Layout &m_form;
    QSystemTrayIcon *m_tray;
    QString m_text;
    QString m_hint;
    QImage m_image;
    int m_trayValue = 0;
};

} // namespace kestrel::ui
