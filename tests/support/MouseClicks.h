#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

// Clicks as the desktop delivers them: each to whatever widget of the window stands at the
// place at that moment. So the second click of a double click on a button that hides (or whose
// panel hides) goes to what the first click uncovered, as it would on a real screen.
inline void clickAt(QWidget *window, QPoint global, QEvent::Type pressType = QEvent::MouseButtonPress)
{
    QWidget *target = window->childAt(window->mapFromGlobal(global));
    if (!target)
        target = window;
    const QPointF local = target->mapFromGlobal(QPointF(global));
    QMouseEvent press(pressType, local, QPointF(global), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, QPointF(global), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// Both clicks are handled before the event loop runs again: nothing a link thread reports can
// come between them.
inline void doubleClick(QWidget *widget)
{
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    QWidget *window = widget->window();
    clickAt(window, at);
    clickAt(window, at, QEvent::MouseButtonDblClick);
}
