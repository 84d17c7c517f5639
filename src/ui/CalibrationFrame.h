#pragma once

#include <QHash>
#include <QWidget>
#include <array>

class QGroupBox;
class QLineEdit;
class QMenu;

namespace kestrel::ui {

// The calibration page's frame: the UPS's adjustable values and calibration registers.
// An editable value's field carries in its "Tag" property the code of the command
// character that reads and changes it; its context menu chooses the edit panel.
class TFrame2 : public QWidget
{
    Q_OBJECT
public:
    explicit TFrame2(QWidget *parent = nullptr);

    // LE n for n in 1..19; nullptr otherwise.
    QLineEdit *field(int n) const;

    // Gives a field its context menu; nullptr takes it away (the field then shows none).
    void setFieldMenu(QLineEdit *field, QMenu *menu);
    QMenu *fieldMenu(QLineEdit *field) const { return m_menus.value(field); }

    QLineEdit *LE1, *LE2, *LE3, *LE4, *LE5, *LE6, *LE7, *LE8, *LE9, *LE10, *LE11, *LE12, *LE13, *LE14, *LE15,
        *LE16, *LE17, *LE18, *LE19;
    QGroupBox *GroupBox3, *GroupBox1;

signals:
    // A context menu was requested on a field that has one; emitted before it opens.
    void contextPopup(QLineEdit *field);

private:
    void requestMenu(QLineEdit *field, const QPoint &pos);

    std::array<QLineEdit *, 20> m_fields{};
    QHash<QLineEdit *, QMenu *> m_menus;
};

} // namespace kestrel::ui
