#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace kestrel {

// What the passport rests on besides battery.csv, battery.ini and the day files: the unit's
// replace-battery flag and the load readings of the last week, as the running Kestrel sees them.
// Its battery keeper writes them to battery-seen.json (whole, through a temporary file) with every
// passport it computes, so `--battery-report` computes from the same inputs as the served passport.
struct BatterySeen
{
    static constexpr const char *kFileName = "battery-seen.json";

    QDateTime writtenAt;
    bool replaceFlag = false;
    std::vector<double> loads; // %, one a minute

    bool operator==(const BatterySeen &) const = default;
};

QByteArray formatBatterySeen(const BatterySeen &seen);
// Nothing when the bytes are not such a file (a torn or edited one).
std::optional<BatterySeen> parseBatterySeen(QByteArrayView bytes);

// False (and *error) when it could not be written; the old file then stays.
bool writeBatterySeen(const QString &path, const BatterySeen &seen, QString *error = nullptr);

} // namespace kestrel
