#pragma once

#include <QString>

namespace kestrel {

// The tray's "Уведомления" choice, kept in a file of its own in the working folder so that
// kestrel.ini keeps its bytes: "1" (on, also when the file is missing or unreadable) or "0".
struct NotificationsSetting
{
    static constexpr const char *kFileName = "notifications.ini";

    static bool load(const QString &path);
    // Written whole to a temporary name and renamed over the old file. False when it failed.
    static bool save(const QString &path, bool on);
};

} // namespace kestrel
