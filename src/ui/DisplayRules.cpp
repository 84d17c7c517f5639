/*
 * Turns numeric readings into what the panel shows: gauge colours, gauge positions, figure texts,
 * the readiness of the calibration buttons and a mode note. The functions keep no state and touch
 * no widget, so each result depends on the arguments alone. The colour and text functions take the
 * raw value, while the readiness check takes whole gauge positions, as gaugePosition returns them.
 * The value must therefore be rounded before readiness is judged.
 */
#include "ui/DisplayRules.h"

#include "protocol/NumberReading.h"

#include <algorithm>

namespace kestrel {
namespace {

const QColor kGaugeGreen(0, 150, 0);
const QColor kGaugeYellow(234, 234, 0);
const QColor kGaugeRed(225, 0, 0);
const QColor kFrameGreen(0, 128, 0);
const QColor kFrameMaroon(128, 0, 0);
const QColor kNoteRed(170, 0, 0);
const QColor kNoteGreen(0, 140, 0);

// Replies carry at most a few decimals; the tolerance keeps a 33.3 that arrived through
// different arithmetic on the right side of the 33.3 threshold.
constexpr double kTolerance = 1e-9;

bool atMost(double value, double limit)
{
    return value <= limit + kTolerance;
}

constexpr int kLoadThreshold = 35;
constexpr int kFullCharge = 100;

} // namespace

QColor loadGaugeColor(double value)
{
    if (atMost(value, 33.3))
        return kGaugeGreen;
    if (atMost(value, 66.6))
        return kGaugeYellow;
    return kGaugeRed;
}

QColor chargeGaugeColor(double value)
{
    if (atMost(value, 25.0))
        return kGaugeRed;
    if (atMost(value, 66.6))
        return kGaugeYellow;
    return kGaugeGreen;
}

int gaugePosition(double value)
{
    return std::clamp(roundHalfEven(value), 0, 100);
}

QString figureText(double value, const QLocale &locale)
{
    // Works on a copy, so the caller's locale keeps its grouping option.
    QLocale plain = locale;
    plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
    if (value == 0.0)
        value = 0.0; // no "-0"
    return plain.toString(value, 'g', 15);
}

Readiness calibrationReadiness(int loadPosition, int chargePosition, NoteWording wording)
{
    // Rounding has already happened here: a load of 34.5 stands at 34 and fails, while 34.6 stands
    // at 35 and passes. A charge of 99.5 stands at 100 and passes.
    const bool loadOk = loadPosition >= kLoadThreshold;
    const bool chargeOk = chargePosition == kFullCharge;
    if (loadOk && chargeOk)
        return {true, kFrameGreen, kFrameGreen, QString()};

    Readiness r{false, loadOk ? kFrameGreen : kFrameMaroon, chargeOk ? kFrameGreen : kFrameMaroon, QString()};
    if (!loadOk) {
        r.label3 =
            wording == NoteWording::Polled
                ? QStringLiteral(
                      "*   Перед калибровкой батарей необходимо увеличить нагрузку до 35% или более.")
                : QStringLiteral("*   До калибровки батарей необходимо увеличить нагрузку до 35% или более");
    }
    if (!chargeOk)
        r.label3 += QStringLiteral("\n*   Необходимо зарядить батареи до 100%");
    return r;
}

ModeNote calibrationModeNote(int generation, const QString &temperatureText)
{
    if (generation != 2)
        return {};
    // The rounded reading is compared, so 0.5 also counts as 0 and gives the red note.
    if (roundHalfEven(StrToValue(temperatureText)) == 0)
        return {QStringLiteral("*   Режим калибровки ВКЛ"), kNoteRed};
    return {QStringLiteral("*   Режим калибровки ВЫКЛ"), kNoteGreen};
}

} // namespace kestrel
