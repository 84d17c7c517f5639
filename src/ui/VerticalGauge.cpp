/*
 * Keeps a clamped position and a colour, and repaints only when one of them really changes.
 */
#include "ui/VerticalGauge.h"

#include <QPainter>

namespace kestrel::ui {

VerticalGauge::VerticalGauge(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void VerticalGauge::setPosition(int position)
{
    const int clamped = qBound(kMinimum, position, kMaximum);
    if (clamped == m_position)
        return;
    m_position = clamped;
    update();
}

void VerticalGauge::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void VerticalGauge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The outline is drawn one pixel beyond its rectangle's size, so this keeps it inside the
    // widget.
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame);

    const QRect inside = rect().adjusted(2, 2, -2, -2);
    // Multiplies first to keep the fraction: 96 pixels inside at position 50 give 4800 / 100 = 48
    // filled.
    const int filled = inside.height() * (m_position - kMinimum) / (kMaximum - kMinimum);
    if (filled > 0)
        painter.fillRect(QRect(inside.left(), inside.bottom() - filled + 1, inside.width(), filled), m_color);
}

} // namespace kestrel::ui
