#pragma once

#include <QWidget>
#include <array>

class QGroupBox;
class QLabel;
class QLineEdit;

namespace kestrel::ui {

class VerticalGauge;

// The status page's frame: read-only labelled fields that the display fills from the
// UPS's replies, and two gauges for load and battery charge with their figures.
class TFrame1 : public QWidget
{
    Q_OBJECT
public:
    explicit TFrame1(QWidget *parent = nullptr);

    // LE n for n in 0..23 except the gauges 21 and 22; nullptr otherwise.
    QLineEdit *field(int n) const;

    QLineEdit *LE0, *LE1, *LE2, *LE3, *LE4, *LE5, *LE6, *LE7, *LE8, *LE9, *LE10, *LE11, *LE12, *LE13, *LE14,
        *LE15, *LE16, *LE17, *LE18, *LE19, *LE20, *LE23;
    VerticalGauge *LE21, *LE22;
    QLabel *Label1, *Label2, *L1, *L2;
    QGroupBox *SosBatarei;

private:
    std::array<QLineEdit *, 24> m_fields{};
};

} // namespace kestrel::ui
