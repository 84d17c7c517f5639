/*
 * Turns a snapshot of the replace flag and the loads into one line of compact JSON and back, and
 * saves it to disk. The writer goes through the formatter, and the parser wants the same three
 * keys with the same types, so the two must change together. One bad field rejects the whole text
 * instead of giving a partly filled snapshot.
 */
#include "battery/BatterySeen.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>

namespace kestrel {

QByteArray formatBatterySeen(const BatterySeen &seen)
{
    QJsonObject root;
    // A local time prints in ISO form without its offset. Converting to a fixed offset first puts
    // it in the text, so the instant survives a change of time zone.
    root[QStringLiteral("written_at")] =
        seen.writtenAt.toOffsetFromUtc(seen.writtenAt.offsetFromUtc()).toString(Qt::ISODateWithMs);
    root[QStringLiteral("replace_flag")] = seen.replaceFlag;
    QJsonArray loads;
    // Loads keep one decimal (12.34 becomes 12.3), so a snapshot read back need not equal the one
    // written.
    for (const double load : seen.loads)
        loads.append(std::round(load * 10.0) / 10.0);
    root[QStringLiteral("loads_percent")] = loads;
    return QJsonDocument(root).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<BatterySeen> parseBatterySeen(QByteArrayView bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    const QJsonValue written = root.value(QStringLiteral("written_at"));
    const QJsonValue flag = root.value(QStringLiteral("replace_flag"));
    const QJsonValue loads = root.value(QStringLiteral("loads_percent"));
    if (!written.isString() || !flag.isBool() || !loads.isArray())
        return std::nullopt;
    BatterySeen seen;
    seen.writtenAt = QDateTime::fromString(written.toString(), Qt::ISODateWithMs);
    if (!seen.writtenAt.isValid())
        return std::nullopt;
    seen.writtenAt = seen.writtenAt.toLocalTime();
    seen.replaceFlag = flag.toBool();
    for (const QJsonValue &v : loads.toArray()) {
        if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() < 0)
            return std::nullopt;
        seen.loads.push_back(v.toDouble());
    }
    return seen;
}

bool writeBatterySeen(const QString &path, const BatterySeen &seen, QString *error)
{
    // The target is replaced at commit(), so a failed open or a short write ends before it is
    // touched.
    QSaveFile file(path);
    const QByteArray bytes = formatBatterySeen(seen);
    // Unbuffered: a full disk that takes only part of the bytes shows in write()'s count.
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(bytes) == bytes.size() &&
        file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

} // namespace kestrel
