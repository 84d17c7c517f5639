#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <initializer_list>

class QWidget;

namespace kestrel::ui {

// Keeps the second click of a double click from landing on what a hiding panel uncovers.
// When a watched panel hides (at a click on one of its buttons, or for any other reason), the
// mouse buttons pressed within the desktop's double-click interval over the place where it
// stood are swallowed: "Отменить" clicked twice must not press "Калибровка батарей" beneath it.
class ClickShield : public QObject
{
public:
    ClickShield(std::initializer_list<QWidget *> panels, QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void arm(QWidget *panel);
    void disarm();
    bool shields(QObject *target, const QEvent *event) const;

    QList<QWidget *> m_panels;  // children of the window, which outlives this shield
    QRect m_uncovered;          // where the panel stood, in global coordinates
    QPointer<QWidget> m_window; // the window it stood in
    QElapsedTimer m_since;      // since it hid
    bool m_armed = false;       // the application's events are being watched
};

} // namespace kestrel::ui
