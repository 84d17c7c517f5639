/*
 * Keeps a tray icon, its hint and its menu in step with the main window. A new text is compared
 * with the last one, drawn into a 16-pixel image and handed to the system tray. Choosing a value
 * in the menu stores it, renames the hint and copies the matching status field into the icon at
 * once. N8 switches between minimising and restoring by its "Tag" property, which an event filter
 * also updates when the window is minimised by other means.
 */
#include "ui/TrayIcon.h"

#include "protocol/NumberReading.h"
#include "ui/Form1Layout.h"
#include "ui/StatusFrame.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QFontDatabase>
#include <QIcon>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace kestrel::ui {
namespace {

constexpr int kIconSize = 16;
constexpr int kFontPixels = 11;
constexpr int kTextOffset = 1;
const QColor kTextColour(0, 0, 64);
const QColor kBackground(240, 240, 240);
const QColor kBorder(192, 192, 192);

int tagOf(const QAction *item)
{
    // A property that was never set reads as 0, which N5Click ignores and N8Click treats as a
    // request to restore.
    return item->property("Tag").toInt();
}

void setTag(QAction *item, int tag)
{
    item->setProperty("Tag", tag);
}

QFont iconFont()
{
    const QString preferred = QStringLiteral("Terminal");
    QFont font = QFontDatabase::hasFamily(preferred) ? QFont(preferred)
                                                     : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A size in pixels keeps the glyphs matched to the fixed 16-pixel image whatever the screen's
    // resolution.
    font.setPixelSize(kFontPixels);
    // Crisp single-colour glyphs: a 16-pixel icon smeared by antialiasing is unreadable.
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

QImage drawTextIcon(const QString &text)
{
    QImage image(kIconSize, kIconSize, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter painter(&image);
    painter.setPen(kBorder);
    // A one-pixel outline reaches one pixel past the given size, so 15 by 15 covers pixels 0 to
    // 15.
    painter.drawRect(0, 0, kIconSize - 1, kIconSize - 1);

    const QFont font = iconFont();
    painter.setFont(font);
    painter.setPen(kTextColour);
    const int room = kIconSize - 2 * kTextOffset;
    const int width = QFontMetrics(font).horizontalAdvance(text);
    // Moved before scaling, so the one-pixel margin is not narrowed too. With 14 pixels of room, a
    // text 21 wide is scaled by 14/21 and ends exactly at the right margin.
    painter.translate(kTextOffset, kTextOffset);
    // A figure wider than the icon is narrowed rather than cut off, so "230" stays readable.
    if (width > room)
        painter.scale(double(room) / width, 1.0);
    // The rectangle is in unscaled units, so it needs the full text width; the room alone would be
    // too narrow once scaled.
    painter.drawText(QRect(0, 0, qMax(width, room), room), Qt::AlignLeft | Qt::AlignTop, text);
    return image;
}

} // namespace

TrayIcon::TrayIcon(QMainWindow *window, Form1Layout &form, QObject *parent)
    : QObject(parent), m_window(window), m_form(form), m_tray(new QSystemTrayIcon(this))
{
    m_tray->setObjectName(QStringLiteral("Tray"));
    m_tray->setContextMenu(m_form.TrayMenu);
    // The first text draws the image, so the icon exists before show() is called.
    setText(QStringLiteral("KL"));
    setHint(QStringLiteral("Kestrel"));

    for (QAction *item : {m_form.N5, m_form.N6, m_form.N7})
        connect(item, &QAction::triggered, this, [this, item] { N5Click(item); });
    connect(m_form.N8, &QAction::triggered, this, &TrayIcon::N8Click);
    connect(m_form.N10, &QAction::triggered, this, &TrayIcon::N10Click);
    connect(m_tray, &QSystemTrayIcon::activated, this, &TrayIcon::TrayClick);

    m_window->installEventFilter(this);
    if (available())
        m_tray->show();
}

void TrayIcon::setText(const QString &text)
{
    // The null check lets a first call draw even an empty text, which equals the initial m_text.
    if (text == m_text && !m_image.isNull())
        return; // the same figure again: drawn already
    m_text = text;
    redraw();
}

QString TrayIcon::text() const
{
    return m_text;
}

void TrayIcon::setHint(const QString &hint)
{
    m_hint = hint;
    m_tray->setToolTip(hint);
}

QString TrayIcon::hint() const
{
    return m_hint;
}

QString TrayIcon::hintFor(int trayValue)
{
    switch (trayValue) {
    case 1:
        return QStringLiteral("Kestrel[Напряжение сети]");
    case 2:
        return QStringLiteral("Kestrel[Температура]");
    case 3:
        return QStringLiteral("Kestrel[Напряжение батарей]");
    default:
        return QStringLiteral("Kestrel");
    }
}

QImage TrayIcon::iconImage() const
{
    return m_image;
}

bool TrayIcon::available() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

int TrayIcon::trayValue() const
{
    return m_trayValue;
}

void TrayIcon::setTrayValue(int value)
{
    // Signals real changes only, so a listener that sets the same value again does not start a
    // loop. Hint and text are left alone; the caller updates them.
    if (value == m_trayValue)
        return;
    m_trayValue = value;
    emit trayValueChanged(value);
}

void TrayIcon::N5Click(QAction *item)
{
    const int value = tagOf(item);
    const QLineEdit *source = nullptr;
    switch (value) {
    case 1:
        source = m_form.Frame1->LE13;
        break;
    case 2:
        source = m_form.Frame1->LE18;
        break;
    case 3:
        source = m_form.Frame1->LE5;
        break;
    default:
        return;
    }
    // An unknown tag has already returned, so value, hint and text change together or not at all.
    setTrayValue(value);
    setHint(hintFor(value));
    setText(trayFigure(source->text()));
}

void TrayIcon::N8Click()
{
    if (tagOf(m_form.N8) == 1) {
        if (hidesToTray()) {
            // hide() causes no window-state change, so the filter would not see it and the menu
            // item is switched here.
            m_window->hide();
            TrayMinimizeToTray();
        } else {
            // The window-state filter reports the minimising.
            m_window->showMinimized();
        }
        setTag(m_form.N8, 0);
        return;
    }
    // Shows a hidden window and clears the minimised state in one call; the next two lines bring
    // it to the front.
    m_window->showNormal();
    m_window->raise();
    m_window->activateWindow();
    m_form.N8->setText(QStringLiteral("Свернуть"));
    setTag(m_form.N8, 1);
}

void TrayIcon::TrayMinimizeToTray()
{
    m_form.N8->setText(QStringLiteral("Восстановить"));
    setTag(m_form.N8, 0);
}

bool TrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    // Maximising sends this event as well, so the old and new states are compared to pick out the
    // moment of minimising.
    if (watched == m_window && event->type() == QEvent::WindowStateChange) {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        const bool wasMinimized = change->oldState().testFlag(Qt::WindowMinimized);
        if (m_window->isMinimized() && !wasMinimized) {
            if (hidesToTray()) {
                // Hiding inside the state change would confuse the window system; do it next.
                QTimer::singleShot(0, m_window, [window = m_window] {
                    // The window may have been restored before the timer fires, so its state is
                    // tested again.
                    if (window->isMinimized())
                        window->hide();
                });
            }
            TrayMinimizeToTray();
        }
    }
    // The event is only observed; the window still receives it.
    return QObject::eventFilter(watched, event);
}

void TrayIcon::TrayClick(QSystemTrayIcon::ActivationReason reason)
{
    // A left click opens the same menu a right click does.
    if (reason == QSystemTrayIcon::Trigger)
        m_form.TrayMenu->popup(QCursor::pos());
}

void TrayIcon::N10Click()
{
    // Only asks: whoever is connected decides how the program ends.
    emit exitRequested();
}

void TrayIcon::redraw()
{
    m_image = drawTextIcon(m_text);
    m_tray->setIcon(QIcon(QPixmap::fromImage(m_image)));
}

bool TrayIcon::hidesToTray() const
{
    // Both tests matter: show() is called only at construction, so a tray that appears later is
    // available while the icon is still not visible.
    return available() && m_tray->isVisible();
}

} // namespace kestrel::ui
