#pragma once

#include <QWidget>

class QToolButton;

namespace kestrel::ui {

// A pair of small arrow buttons stepping an integer position within 0..255.
// A press first announces the coming position (changingEx), then moves, then
// reports the press (clicked). It is not tied to any edit: listeners copy the value.
class UpDown : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinimum = 0;
    static constexpr int kMaximum = 255;

    explicit UpDown(QWidget *parent = nullptr);

    int position() const { return m_position; }
    // Clamps to the range; emits nothing.
    void setPosition(int position);

    QToolButton *upButton() const { return m_up; }
    QToolButton *downButton() const { return m_down; }

signals:
    // The position a press is about to set, already kept within the range.
    void changingEx(int newPosition);
    void clicked();

private:
    void step(int delta);

    QToolButton *m_up;
    QToolButton *m_down;
    int m_position = kMinimum;
};

} // namespace kestrel::ui
