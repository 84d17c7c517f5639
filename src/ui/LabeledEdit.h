#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;

namespace kestrel::ui {

// A caption above a one-line field, in navy small print. The field carries the given
// object name and reads the trimmed caption as its accessible name; the container and
// the caption are named after it ("<name>Box", "<name>Caption").
class LabeledEdit : public QWidget
{
    Q_OBJECT
public:
    enum class Caption { Above, Left };

    LabeledEdit(const QString &name, const QString &caption, QWidget *parent = nullptr,
                Caption placement = Caption::Above);

    QLineEdit *edit() const { return m_edit; }
    QLabel *caption() const { return m_caption; }

private:
    QLabel *m_caption;
    QLineEdit *m_edit;
};

} // namespace kestrel::ui
