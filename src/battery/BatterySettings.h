#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace kestrel {

// The battery passport's settings, from battery.ini in the working folder: a plain text of
// `key = value` lines, "#" or ";" starting a comment. A missing file, key or line gives the
// default; a value that is not a number or lies outside its range keeps the default and is told
// in `problems`.
//
//   theta = 8                 ; °C per halving of the battery's life (4 to 20)
//   design_life_years = 5     ; the battery's design life at 25 °C (1 to 20)
//   shutdown_minutes = 5      ; the run time a shutdown needs (1 to 120)
//   peukert = 1.1             ; Peukert's exponent until one is fitted (1.0 to 1.6)
struct BatterySettings
{
    static constexpr const char *kFileName = "battery.ini";

    double theta = 8.0;
    double designLifeYears = 5.0;
    double shutdownMinutes = 5.0;
    double peukert = 1.1;
    QStringList problems; // Russian, one sentence each

    bool operator==(const BatterySettings &) const = default;
};

BatterySettings parseBatterySettings(QByteArrayView text);

// The file's settings; the defaults (without a problem) when it does not exist.
BatterySettings readBatterySettings(const QString &path);

} // namespace kestrel
