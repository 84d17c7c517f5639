/*
 * Reads the settings text line by line and checks each value against a table of names, fields and
 * ranges. Parsing starts from the defaults and overwrites a field once its value has passed, so a
 * bad line costs that line alone and adds a sentence to the problems. Reading the file adds the
 * cases of a missing and an unreadable one.
 */
#include "battery/BatterySettings.h"

#include <QFile>
#include <QList>

namespace kestrel {
namespace {

// The member pointer lets one loop fill whichever field a name stands for. Both bounds are
// inclusive.
struct Key
{
    const char *name;
    double BatterySettings::*field;
    double low;
    double high;
};

// A new setting needs a row here as well as its field; without the row its name is reported as
// unknown.
constexpr Key kKeys[] = {
    {"theta", &BatterySettings::theta, 4.0, 20.0},
    {"design_life_years", &BatterySettings::designLifeYears, 1.0, 20.0},
    {"shutdown_minutes", &BatterySettings::shutdownMinutes, 1.0, 120.0},
    {"peukert", &BatterySettings::peukert, 1.0, 1.6},
};

// The cut is made at the first mark wherever it stands, so a value cannot contain "#" or ";".
QByteArrayView withoutComment(QByteArrayView line)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '#' || line[i] == ';')
            return line.first(i);
    }
    return line;
}

} // namespace

BatterySettings parseBatterySettings(QByteArrayView text)
{
    BatterySettings settings;
    int number = 0;
    qsizetype start = 0;
    // With <=, a last line without a newline is still read, and empty text makes one harmless
    // pass. The loop ends because start becomes size + 1 after the last line.
    while (start <= text.size()) {
        qsizetype end = text.sliced(start).indexOf('\n');
        end = end < 0 ? text.size() : start + end;
        QByteArrayView line = text.sliced(start, end - start);
        start = end + 1;
        ++number;
        line = withoutComment(line).trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) {
            settings.problems
                << QStringLiteral("battery.ini, строка %1: ожидается «ключ = значение».").arg(number);
            continue;
        }
        const QByteArrayView name = line.first(equals).trimmed();
        const QByteArrayView value = line.sliced(equals + 1).trimmed();
        const Key *key = nullptr;
        for (const Key &k : kKeys) {
            if (name == k.name)
                key = &k;
        }
        if (key == nullptr) {
            settings.problems << QStringLiteral("battery.ini, строка %1: неизвестный ключ «%2».")
                                     .arg(number)
                                     .arg(QString::fromUtf8(name));
            continue;
        }
        bool ok = false;
        // A decimal comma is accepted: "1,2" is read as 1.2.
        const double v = value.toByteArray().replace(',', '.').toDouble(&ok);
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // rejected too.
        if (!ok || !(v >= key->low && v <= key->high)) {
            settings.problems << QStringLiteral("battery.ini, строка %1: %2 = %3 вне пределов %4…%5, "
                                                "взято значение по умолчанию %6.")
                                     .arg(number)
                                     .arg(QString::fromLatin1(key->name), QString::fromUtf8(value))
                                     .arg(key->low)
                                     .arg(key->high)
                                     .arg(BatterySettings{}.*(key->field));
            continue;
        }
        settings.*(key->field) = v;
    }
    return settings;
}

BatterySettings readBatterySettings(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        BatterySettings settings;
        settings.problems << QStringLiteral("battery.ini не читается: %1; взяты значения по умолчанию.")
                                 .arg(file.errorString());
        return settings;
    }
    // Bytes after the first 64 KiB are not read, so settings placed there have no effect.
    return parseBatterySettings(file.read(64 * 1024));
}

} // namespace kestrel
