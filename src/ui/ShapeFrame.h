#pragma once

#include <QColor>
#include <QWidget>

namespace kestrel::ui {

// A bare rectangle outline drawn around a flat button or a panel. It paints nothing
// else and lets every mouse event through to what lies under it.
class ShapeFrame : public QWidget
{
    Q_OBJECT
public:
    explicit ShapeFrame(QWidget *parent = nullptr);

    void setPenColor(const QColor &color);
    QColor penColor() const { return m_penColor; }
    void setPenWidth(int width);
    int penWidth() const { return m_penWidth; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_penColor{Qt::black};
    int m_penWidth = 1;
};

} // namespace kestrel::ui
