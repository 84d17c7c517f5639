/*
 * Lays out nineteen numbered edits in grids and group boxes and decides which of them open a
 * context menu. The add lambda makes each edit, tags it and files it in m_fields under its number,
 * where field() finds it. setFieldMenu switches a field's menu on or off; a right click on such a
 * field then goes through requestMenu, which tells the listeners first and opens the menu after
 * that.
 */
#include "ui/CalibrationFrame.h"

#include "ui/LabeledEdit.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

namespace kestrel::ui {
namespace {

constexpr int kFieldWidth = 114;
constexpr int kWideFieldWidth = 122; // "Min U переключения "
constexpr int kRegisterWidth = 40;
// Tags are character codes, which are not negative here, so -1 can't be mistaken for one.
constexpr int kNoTag = -1;

} // namespace

TFrame2::TFrame2(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Frame2"));

    // The number n gives both the object name and the slot in m_fields, so it must be unique and
    // within 1 to 19. A tagged edit is made read-only; an untagged one keeps the mode LabeledEdit
    // gave it.
    auto add = [this](QWidget *parent, QGridLayout *grid, int n, const QString &caption, int tag, int row,
                      int col, int width = kFieldWidth) {
        auto *box = new LabeledEdit(QStringLiteral("LE%1").arg(n), caption, parent);
        box->setFixedWidth(width);
        QLineEdit *edit = box->edit();
        if (tag != kNoTag) {
            edit->setProperty("Tag", tag);
            edit->setReadOnly(true);
        }
        // Only fields given a menu show one; the line edit's own menu never appears.
        edit->setContextMenuPolicy(Qt::NoContextMenu);
        // Connected once for every edit, but the signal comes only under the custom policy that
        // setFieldMenu sets.
        connect(edit, &QWidget::customContextMenuRequested, this,
                [this, edit](const QPoint &pos) { requestMenu(edit, pos); });
        grid->addWidget(box, row, col);
        m_fields[static_cast<size_t>(n)] = edit;
        return edit;
    };

    auto *top = new QGridLayout;
    top->setHorizontalSpacing(4);
    // The character arrives as an int, 'c' as 99, and is stored so in the property; a reader must
    // turn it back into a character.
    LE1 = add(this, top, 1, QStringLiteral("Имя UPS"), 'c', 0, 0);
    LE2 = add(this, top, 2, QStringLiteral("Дата изготовления"), 'm', 0, 1);
    LE3 = add(this, top, 3, QStringLiteral("Серийный №"), 'n', 0, 2);
    LE19 = add(this, top, 19, QStringLiteral("Заряд батарей          "), kNoTag, 0, 3);

    GroupBox3 = new QGroupBox(QStringLiteral("Батареи"), this);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    auto *batteries = new QGridLayout(GroupBox3);
    batteries->setContentsMargins(4, 2, 4, 4);
    batteries->setHorizontalSpacing(4);
    batteries->setVerticalSpacing(2);
    LE4 = add(GroupBox3, batteries, 4, QStringLiteral("Дата замены"), 'x', 0, 0);
    LE5 = add(GroupBox3, batteries, 5, QStringLiteral("U батареи"), 'B', 0, 1);
    LE6 = add(GroupBox3, batteries, 6, QStringLiteral("Задержка сигнала"), 'k', 0, 2);
    LE7 = add(GroupBox3, batteries, 7, QStringLiteral("Cамотестирование"), 'E', 1, 0);
    LE8 = add(GroupBox3, batteries, 8, QStringLiteral("Чувствительность"), 's', 1, 1);
    LE9 = add(GroupBox3, batteries, 9, QStringLiteral("Выходное U"), 'o', 1, 2);

    // The four registers sit two by two beside the batteries group.
    GroupBox1 = new QGroupBox(QStringLiteral("Регистры"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto *registers = new QGridLayout(GroupBox1);
    registers->setContentsMargins(4, 2, 4, 4);
    registers->setHorizontalSpacing(4);
    registers->setVerticalSpacing(2);
    LE14 = add(GroupBox1, registers, 14, QStringLiteral("0"), '0', 0, 0, kRegisterWidth);
    LE15 = add(GroupBox1, registers, 15, QStringLiteral("4"), '4', 0, 1, kRegisterWidth);
    LE16 = add(GroupBox1, registers, 16, QStringLiteral("5"), '5', 1, 0, kRegisterWidth);
    LE17 = add(GroupBox1, registers, 17, QStringLiteral("6"), '6', 1, 1, kRegisterWidth);

    auto *groups = new QHBoxLayout;
    groups->setSpacing(4);
    groups->addWidget(GroupBox3);
    groups->addWidget(GroupBox1);
    groups->addStretch(1);

    auto *voltages = new QGridLayout;
    voltages->setHorizontalSpacing(4);
    LE10 = add(this, voltages, 10, QStringLiteral("Min U переключения "), 'l', 0, 0, kWideFieldWidth);
    LE11 = add(this, voltages, 11, QStringLiteral("Входное U"), 'L', 0, 1);
    LE12 = add(this, voltages, 12, QStringLiteral("Max U переключения"), 'u', 0, 2);
    LE13 = add(this, voltages, 13, QStringLiteral("Нагрузка  "), 'P', 0, 3);
    LE18 = add(this, voltages, 18, QStringLiteral("RunTime    "), kNoTag, 1, 0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(top);
    layout->addLayout(groups);
    layout->addLayout(voltages);
    layout->addStretch(1);
}

QLineEdit *TFrame2::field(int n) const
{
    // Slot 0 is never filled, and the array's 20 slots make 19 the last valid number.
    if (n < 1 || n >= static_cast<int>(m_fields.size()))
        return nullptr;
    return m_fields[static_cast<size_t>(n)];
}

void TFrame2::setFieldMenu(QLineEdit *field, QMenu *menu)
{
    if (!field)
        return;
    // The menu is only referred to, not owned: whoever deletes it must first take it away here
    // with nullptr, or a dangling pointer stays in the map.
    if (menu)
        m_menus.insert(field, menu);
    else
        m_menus.remove(field);
    // Kept in step with the map, since a right click needs both the custom policy and an entry.
    // Without a menu, Qt leaves the request to the parent widget.
    field->setContextMenuPolicy(menu ? Qt::CustomContextMenu : Qt::NoContextMenu);
}

void TFrame2::requestMenu(QLineEdit *field, const QPoint &pos)
{
    // Looked up before the signal, so a listener that changes the field's menu affects the next
    // click, not this one.
    QMenu *menu = m_menus.value(field);
    if (!menu)
        return;
    // Listeners prepare the edit (which command, how long a text) before the menu shows.
    emit contextPopup(field);
    // Returns at once, without waiting for a choice. The position comes in the field's own
    // coordinates, while popup wants global ones.
    menu->popup(field->mapToGlobal(pos));
}

} // namespace kestrel::ui
