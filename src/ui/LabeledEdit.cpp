#include "ui/LabeledEdit.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace kestrel::ui {
namespace {

const QColor kNavy(0, 0, 128);
constexpr int kSideEditWidth = 48; // the values beside their captions are short

void useSmallNavyPrint(QWidget *widget)
{
    QFont font = widget->font();
    font.setPointSize(8);
    widget->setFont(font);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, kNavy);
    palette.setColor(QPalette::Text, kNavy);
    widget->setPalette(palette);
}

} // namespace

LabeledEdit::LabeledEdit(const QString &name, const QString &caption, QWidget *parent, Caption placement)
    : QWidget(parent), m_caption(new QLabel(caption, this)), m_edit(new QLineEdit(this))
{
    setObjectName(name + QStringLiteral("Box"));
    m_caption->setObjectName(name + QStringLiteral("Caption"));
    m_edit->setObjectName(name);
    m_caption->setBuddy(m_edit);
    m_edit->setAccessibleName(caption.trimmed());
    // A value longer than its field shows its beginning, and the whole of it as a tip.
    // (Queued: setText places the cursor at the end after it has announced the change.)
    connect(
        m_edit, &QLineEdit::textChanged, this,
        [this](const QString &text) {
            if (!m_edit->hasFocus())
                m_edit->setCursorPosition(0);
            m_edit->setToolTip(text);
        },
        Qt::QueuedConnection);
    useSmallNavyPrint(this);

    QBoxLayout *layout = placement == Caption::Above ? static_cast<QBoxLayout *>(new QVBoxLayout(this))
                                                     : static_cast<QBoxLayout *>(new QHBoxLayout(this));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(placement == Caption::Above ? 0 : 4);
    if (placement == Caption::Left)
        m_edit->setFixedWidth(kSideEditWidth);
    layout->addWidget(m_caption, 1);
    layout->addWidget(m_edit);
}

} // namespace kestrel::ui
