#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <functional>

namespace kestrel {

class Clock;

// Scans input that arrived unasked between two replies. Only the last alert character of the
// text is reported: its message (time + text) goes to `post`. Runs on the link thread.
void ScanAlerts(const QByteArray &text, const Clock &clock, const QLocale &locale,
                const std::function<void(const QString &line)> &post);

} // namespace kestrel
