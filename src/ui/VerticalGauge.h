#pragma once

#include <QColor>
#include <QWidget>

namespace kestrel::ui {

// A vertical bar that grows from the bottom, range 0..100, with no text of its own.
class VerticalGauge : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinimum = 0;
    static constexpr int kMaximum = 100;

    explicit VerticalGauge(QWidget *parent = nullptr);

    // Positions outside the range are clamped to it.
    void setPosition(int position);
    int position() const { return m_position; }
    void setColor(const QColor &color);
    QColor color() const { return m_color; }

    QSize sizeHint() const override { return {20, 100}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_position = kMinimum;
    QColor m_color{0, 150, 0};
};

} // namespace kestrel::ui
