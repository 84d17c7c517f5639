#pragma once

#include "battery/BatteryEvent.h"

#include <QString>
#include <vector>

namespace kestrel {

// battery.csv in the working folder: one line per battery event, appended, never rewritten. It
// survives restarts; deleting it (while Kestrel is closed) starts the records afresh.
class BatteryLog
{
public:
    static constexpr const char *kFileName = "battery.csv";

    explicit BatteryLog(QString path);

    struct Contents
    {
        std::vector<BatteryEvent> events;
        QString problem; // one sentence about skipped lines or an unreadable file; empty when none
    };
    Contents read() const;

    // Writes one line with one write() and syncs it: the header first when the file is new or
    // empty, a line end first when its last line was cut short (a crash mid-write), so a new line
    // never joins a torn one. False (and *error) on failure.
    bool append(const BatteryEvent &event, QString *error = nullptr);

    const QString &path() const { return m_path; }

private:
    QString m_path;
};

} // namespace kestrel
