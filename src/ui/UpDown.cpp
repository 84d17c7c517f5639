/*
 * Turns presses on two stacked arrow buttons into steps of one. Both buttons lead to step(), which
 * signals before and after it stores the position, while setPosition() stores a clamped value
 * silently.
 */
#include "ui/UpDown.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace kestrel::ui {
namespace {

QToolButton *makeArrow(QWidget *parent, Qt::ArrowType arrow, const char *name, const QString &accessibleName)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setArrowType(arrow);
    button->setAccessibleName(accessibleName);
    // A press leaves the keyboard focus where it was, for example in a neighbouring edit.
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return button;
}

} // namespace

UpDown::UpDown(QWidget *parent)
    : QWidget(parent), m_up(makeArrow(this, Qt::UpArrow, "UpButton", QStringLiteral("Больше"))),
      m_down(makeArrow(this, Qt::DownArrow, "DownButton", QStringLiteral("Меньше")))
{
    setObjectName(QStringLiteral("UpDown"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_up);
    layout->addWidget(m_down);
    connect(m_up, &QToolButton::clicked, this, [this] { step(+1); });
    connect(m_down, &QToolButton::clicked, this, [this] { step(-1); });
}

void UpDown::setPosition(int position)
{
    m_position = qBound(kMinimum, position, kMaximum);
}

void UpDown::step(int delta)
{
    // At 255 a press up gives 256, clamped back to 255, and both signals still go out. During
    // changingEx, position() returns the old value, and a setPosition() made there is overwritten
    // by next.
    const int next = qBound(kMinimum, m_position + delta, kMaximum);
    emit changingEx(next);
    m_position = next;
    emit clicked();
}

} // namespace kestrel::ui
