#pragma once

#include <QColor>
#include <QLocale>
#include <QString>

namespace kestrel {

// The frame of the calibration panel: blue at rest, blinking blue and red while calibrating.
inline const QColor kCancelBorderBlue{0, 0, 150};
inline const QColor kCancelBorderRed{150, 0, 5};

// What the load and charge replies change on screen, as pure functions of the values.

// Load: up to 33.3 green, up to 66.6 yellow, above red.
QColor loadGaugeColor(double value);
// Charge: up to 25 red, up to 66.6 yellow, above green.
QColor chargeGaugeColor(double value);

// The gauge position: the value rounded half to even, clamped to 0..100.
int gaugePosition(double value);

// The figure over a gauge: shortest form, up to 15 significant digits, the locale's decimal
// separator, no group separators, no trailing zeros (45.0 -> "45", 27.65 -> "27,65" in Russian).
QString figureText(double value, const QLocale &locale);

// The calibration buttons, their frames and the note under them.
struct Readiness
{
    bool buttonsEnabled;
    QColor shape4; // frame of the calibration button: the load condition
    QColor shape5; // frame of the repair button: the charge condition
    QString label3;
};

// The polled reply and the edit reply word the load note differently.
enum class NoteWording { Polled, Edit };

// Ready when the load gauge stands at 35 or more and the charge gauge at exactly 100.
// When both notes apply they stand on two lines; with only the charge note, an empty line
// comes first. The lines are separated by "\n", which a Qt label breaks on (a lone "\r"
// would not break the line).
Readiness calibrationReadiness(int loadPosition, int chargePosition, NoteWording wording);

struct ModeNote
{
    QString text;
    QColor color; // invalid when the text is empty
};

// Generation 2 units are in their calibration mode when the temperature reads 0 (the sensor
// is bridged). Other generations show no note.
ModeNote calibrationModeNote(int generation, const QString &temperatureText);

} // namespace kestrel
