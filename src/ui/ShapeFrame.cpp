#include "ui/ShapeFrame.h"

#include <QPainter>

namespace kestrel::ui {

ShapeFrame::ShapeFrame(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void ShapeFrame::setPenColor(const QColor &color)
{
    if (m_penColor == color)
        return;
    m_penColor = color;
    update();
}

void ShapeFrame::setPenWidth(int width)
{
    m_penWidth = qMax(1, width);
    update();
}

void ShapeFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QPen pen(m_penColor, m_penWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // A pen is centred on its path: pull the path in by half the width so the whole
    // outline stays inside the widget.
    const qreal half = m_penWidth / 2.0;
    painter.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
}

} // namespace kestrel::ui
