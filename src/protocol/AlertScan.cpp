/*
 * Turns the last alert in a stretch of input into one timed message line; text without an alert
 * posts nothing.
 */
#include "protocol/AlertScan.h"

#include "common/Clock.h"
#include "protocol/AlertTable.h"
#include "records/MessageLog.h"

namespace kestrel {

void ScanAlerts(const QByteArray &text, const Clock &clock, const QLocale &locale,
                const std::function<void(const QString &line)> &post)
{
    if (const auto alert = lastAlert(text))
        post(messageLine(clock.now(), alertText(*alert), locale));
}

} // namespace kestrel
