#include "ui/ClickShield.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>

namespace kestrel::ui {

ClickShield::ClickShield(std::initializer_list<QWidget *> panels, QObject *parent) : QObject(parent)
{
    for (QWidget *panel : panels) {
        m_panels.append(panel);
        panel->installEventFilter(this);
    }
}

void ClickShield::arm(QWidget *panel)
{
    m_uncovered = QRect(panel->mapToGlobal(QPoint(0, 0)), panel->size());
    m_window = panel->window();
    m_since.start();
    // The whole application is watched only for this short while, so the uncovered widgets,
    // whichever they are, are covered without a filter of their own.
    if (!m_armed)
        QCoreApplication::instance()->installEventFilter(this);
    m_armed = true;
}

void ClickShield::disarm()
{
    if (m_armed)
        QCoreApplication::instance()->removeEventFilter(this);
    m_armed = false;
}

bool ClickShield::shields(QObject *target, const QEvent *event) const
{
    auto *widget = qobject_cast<QWidget *>(target);
    if (!widget || widget->window() != m_window)
        return false;
    const auto *mouse = static_cast<const QMouseEvent *>(event);
    return m_uncovered.contains(mouse->globalPosition().toPoint());
}

bool ClickShield::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Hide:
        // A panel that goes with its window (closing) uncovers nothing anyone can click.
        if (auto *panel = qobject_cast<QWidget *>(watched);
            panel && m_panels.contains(panel) && panel->window()->isVisible())
            arm(panel);
        return false;
    case QEvent::Show:
        // Back where it stood: its own buttons take clicks again.
        if (auto *panel = qobject_cast<QWidget *>(watched); panel && m_panels.contains(panel))
            disarm();
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        if (!m_armed)
            return false;
        if (m_since.elapsed() >= QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
            disarm();
            return false;
        }
        return shields(watched, event);
    default:
        return false;
    }
}

} // namespace kestrel::ui
