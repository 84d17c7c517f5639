/*
 * Builds the status page's widgets once, in the constructor: four fields across the top, a battery
 * group of eight, then two columns of five beside two gauges. One local helper makes each field,
 * places it in a grid and records its edit under its number in m_fields, and the result also goes
 * to the matching LE member, so both routes reach the same widget. Nothing here supplies readings;
 * callers write them later through those pointers.
 */
#include "ui/StatusFrame.h"

#include "ui/LabeledEdit.h"
#include "ui/VerticalGauge.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kestrel::ui {
namespace {

// Four boxes of 113 with three gaps of 4 make a top row of 464 pixels; two side fields of 180 with
// one gap take 364, and the gauges share what remains beside them.
constexpr int kFieldWidth = 113;
constexpr int kSideFieldWidth = 180; // caption and field side by side

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setWordWrap(true);
    return label;
}

// One gauge column: caption on top, the figure over the bar, the bar below.
QVBoxLayout *gaugeColumn(QLabel *caption, QLabel *figure, VerticalGauge *gauge)
{
    // Created without a parent: the addLayout call that receives the column takes ownership of it.
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(caption);
    column->addWidget(figure);
    // Stretch 1 gives the bar the column's spare height. The alignment is horizontal only, so the
    // bar is centred yet still fills that height.
    column->addWidget(gauge, 1, Qt::AlignHCenter);
    gauge->setFixedWidth(26);
    return column;
}

} // namespace

TFrame1::TFrame1(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Frame1"));

    // The number n ties a field together: 5 gives the name "LE5" and slot 5 of m_fields. It must
    // stay within 0..23 and be used once, because the slot is written unchecked and a repeated
    // number would replace the earlier pointer.
    auto add = [this](QWidget *parent, QGridLayout *grid, int n, const QString &caption, int row, int col,
                      LabeledEdit::Caption placement = LabeledEdit::Caption::Above) {
        auto *box = new LabeledEdit(QStringLiteral("LE%1").arg(n), caption, parent, placement);
        box->setFixedWidth(placement == LabeledEdit::Caption::Above ? kFieldWidth : kSideFieldWidth);
        // Stops typing only: the text can still be selected and copied, and setText from code
        // still works.
        box->edit()->setReadOnly(true);
        grid->addWidget(box, row, col);
        m_fields[static_cast<size_t>(n)] = box->edit();
        return box->edit();
    };

    auto *top = new QGridLayout;
    top->setHorizontalSpacing(4);
    LE0 = add(this, top, 0, QStringLiteral("Модель UPS"), 0, 0);
    LE1 = add(this, top, 1, QStringLiteral("Имя UPS"), 0, 1);
    LE2 = add(this, top, 2, QStringLiteral("Дата изготовления"), 0, 2);
    LE3 = add(this, top, 3, QStringLiteral(" Серийный №"), 0, 3);

    SosBatarei = new QGroupBox(QStringLiteral("Батареи"), this);
    SosBatarei->setObjectName(QStringLiteral("SosBatarei"));
    // The fields added to this grid take SosBatarei as parent, so hiding or disabling the group
    // covers them too.
    auto *group = new QGridLayout(SosBatarei);
    group->setContentsMargins(4, 2, 4, 4);
    group->setHorizontalSpacing(4);
    group->setVerticalSpacing(2);
    LE4 = add(SosBatarei, group, 4, QStringLiteral("Дата замены"), 0, 0);
    LE5 = add(SosBatarei, group, 5, QStringLiteral("U батареи"), 0, 1);
    LE6 = add(SosBatarei, group, 6, QStringLiteral("Номинальное U"), 0, 2);
    LE7 = add(SosBatarei, group, 7, QStringLiteral("Кол-во батарей"), 0, 3);
    LE8 = add(SosBatarei, group, 8, QStringLiteral("Задержка сигнала"), 1, 0);
    LE9 = add(SosBatarei, group, 9, QStringLiteral("Cамотестирование"), 1, 1);
    LE10 = add(SosBatarei, group, 10, QStringLiteral("Чувствительность"), 1, 2);
    LE11 = add(SosBatarei, group, 11, QStringLiteral("Выходное U"), 1, 3);

    auto *columns = new QGridLayout;
    columns->setHorizontalSpacing(4);
    columns->setVerticalSpacing(2);
    // Numbers do not follow the rows here: LE14 sits in row 1, above LE13 in row 2. Callers go by
    // number, so a field can move without affecting them.
    LE12 = add(this, columns, 12, QStringLiteral("Min U"), 0, 0, LabeledEdit::Caption::Left);
    LE14 = add(this, columns, 14, QStringLiteral("Min U переключения"), 1, 0, LabeledEdit::Caption::Left);
    LE13 = add(this, columns, 13, QStringLiteral("Входное U"), 2, 0, LabeledEdit::Caption::Left);
    LE18 = add(this, columns, 18, QStringLiteral("Внутренная t°"), 3, 0, LabeledEdit::Caption::Left);
    LE20 = add(this, columns, 20, QStringLiteral("RunTime"), 4, 0, LabeledEdit::Caption::Left);
    LE15 = add(this, columns, 15, QStringLiteral("Max U"), 0, 1, LabeledEdit::Caption::Left);
    LE16 = add(this, columns, 16, QStringLiteral("Max U переключения"), 1, 1, LabeledEdit::Caption::Left);
    LE17 = add(this, columns, 17, QStringLiteral("Выходное U"), 2, 1, LabeledEdit::Caption::Left);
    LE19 = add(this, columns, 19, QStringLiteral("Частота"), 3, 1, LabeledEdit::Caption::Left);
    LE23 = add(this, columns, 23, QStringLiteral("Флаг статуса"), 4, 1, LabeledEdit::Caption::Left);

    Label1 = makeLabel(this, "Label1", QStringLiteral("Нагрузка"));
    Label2 = makeLabel(this, "Label2", QStringLiteral("Заряд батарей"));
    L1 = makeLabel(this, "L1", QStringLiteral("100"));
    L2 = makeLabel(this, "L2", QStringLiteral("100"));
    LE21 = new VerticalGauge(this);
    LE21->setObjectName(QStringLiteral("LE21"));
    // The bar draws no text, so assistive tools learn what it measures from this name.
    LE21->setAccessibleName(QStringLiteral("Нагрузка"));
    LE22 = new VerticalGauge(this);
    LE22->setObjectName(QStringLiteral("LE22"));
    LE22->setAccessibleName(QStringLiteral("Заряд батарей"));

    auto *gauges = new QHBoxLayout;
    gauges->addLayout(gaugeColumn(Label1, L1, LE21));
    gauges->addLayout(gaugeColumn(Label2, L2, LE22));

    auto *lower = new QHBoxLayout;
    lower->addLayout(columns);
    lower->addSpacing(6);
    lower->addLayout(gauges, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(top);
    layout->addWidget(SosBatarei);
    layout->addLayout(lower, 1);
}

QLineEdit *TFrame1::field(int n) const
{
    // The range is tested before the cast, which would turn -1 into a huge index. Slots 21 and 22
    // pass the test but were never filled, so they return the null they were initialised with.
    if (n < 0 || n >= static_cast<int>(m_fields.size()))
        return nullptr;
    return m_fields[static_cast<size_t>(n)];
}

} // namespace kestrel::ui
