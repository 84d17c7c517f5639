/*
 * Keeps one on/off digit in a file; anything but a trimmed "0" in the first 16 bytes, even
 * nothing, reads as on.
 */
#include "notify/NotificationsSetting.h"

#include <QFile>
#include <QSaveFile>

namespace kestrel {

bool NotificationsSetting::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    return file.read(16).trimmed() != "0";
}

bool NotificationsSetting::save(const QString &path, bool on)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(on ? "1\r\n" : "0\r\n");
    return file.commit();
}

} // namespace kestrel
