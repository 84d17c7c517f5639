#include "display/ReplyRules.h"

#include "common/Clock.h"
#include "common/Cp1251.h"
#include "common/ThreadRole.h"
#include "common/Waits.h"
#include "display/DisplayHost.h"
#include "protocol/AlertTable.h"
#include "protocol/NumberReading.h"
#include "protocol/ReplyCodes.h"
#include "protocol/ReplyValidity.h"
#include "records/DayHistory.h"
#include "records/MessageLog.h"
#include "unit/UnitState.h"

namespace kestrel {
namespace {

// A day file holds one cell per line, so a line break inside a reading (a garbled reply can
// carry one past the line end the exchange removes) would shift every later cell of the day.
QString withoutLineBreaks(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// The "Y" that opens the poll list; second-generation units have another one further on.
constexpr int kSmartModeIndex = 1;

} // namespace

ReplyRules::ReplyRules(DisplayHost &host, DayHistory &days, const Clock &clock, QLocale locale,
                       UnitState &unit)
    : m_host(host), m_days(days), m_clock(clock), m_locale(std::move(locale)), m_unit(unit)
{
}

QString ReplyRules::polledReply(char command, int index, const QByteArray &reply)
{
    m_lastIndex = index;
    return apply(command, fromCp1251(reply), Source::Polled);
}

QString ReplyRules::editReply(char command, const QString &text)
{
    return apply(command, text, Source::Edit);
}

void ReplyRules::statusRead(const QByteArray &reply)
{
    apply('Q', fromCp1251(reply), Source::StatusRead);
}

QString ReplyRules::apply(char command, QString text, Source source)
{
    const std::vector<char> alerts = takeAlerts(text, source != Source::StatusRead);
    const QString raw = text.isEmpty() ? QStringLiteral("NA") : text;
    const ReplyKind kind = classifyReply(command, raw);
    if (source == Source::StatusRead) {
        text = decodeReplyText(command, raw); // the window shows nothing of it: no day change either
    } else {
        DecodeReply(command, text);
        if (command == 'Y')
            checkSmartMode(text);
    }
    // The NUL command of the first pass asks nothing; an editor's value is no exchange of ours.
    const bool exchange = source != Source::Edit && command != '\0';
    if (exchange) {
        m_unit.countExchange(kind == ReplyKind::Value);
        m_failedInARow = unitAnswered(kind) ? 0 : m_failedInARow + 1;
    }
    const QDateTime now = m_clock.now();
    m_unit.update([&](UnitSnapshot &s) {
        s.replies[command] = UnitReading{raw, text, now, kind == ReplyKind::Value};
        if (command == 'Q' && kind == ReplyKind::Value) {
            // A status read replaces what alerts told before it; those that came with it still count.
            s.clearAlertStatus();
            for (const char alert : alerts)
                s.alertChangesStatus(alert);
        }
        if (exchange) {
            if (unitAnswered(kind))
                s.lastReadingAt = now;
            const bool silent = m_failedInARow >= kSilentAfter;
            if (silent && !s.silent)
                s.silentSince = now;
            s.silent = silent;
        }
        s.calibrating = m_host.calibrating();
    });
    return text;
}

void ReplyRules::checkSmartMode(const QString &text)
{
    if (m_lastIndex == kSmartModeIndex && text != QLatin1String("SM"))
        post(QStringLiteral(" UPS не отвечает"));
}

void ReplyRules::DecodeReply(char command, QString &reply)
{
    const QDateTime now = m_clock.now();
    if (reply.isEmpty())
        reply = QStringLiteral("NA");
    // The finished day is written before anything of this reply is stored in the new one.
    if (m_days.needsDayChange(now))
        changeDay(now);

    const int column = readingColumn(command);
    if (column != 0) {
        m_days.storeReading(column, now, withoutLineBreaks(reply));
        m_days.maybeSavePeriodically(now);
        postDayMessages(now);
        if (trayCommand(m_host.trayValue()) == command)
            m_host.setTrayText(trayFigure(reply));
        return;
    }
    reply = decodeReplyText(command, reply);
}

void ReplyRules::changeDay(const QDateTime &now)
{
    // An editor may have paused polling; it stays paused for the editor to resume.
    const bool wasRunning = m_host.pollingRunning();
    m_host.PausePolling();
    m_days.changeDay(now);
    if (wasRunning)
        m_host.ResumePolling();
    m_host.dayChanged();
    postDayMessages(now);
}

void ReplyRules::postDayMessages(const QDateTime &now)
{
    const QString text = m_days.takeMessage();
    if (text.isEmpty())
        return;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        post(now, QLatin1Char(' ') + line);
}

void ReplyRules::CheckAlerts(QString &text)
{
    takeAlerts(text, true);
}

std::vector<char> ReplyRules::takeAlerts(QString &text, bool tick)
{
    AlertSplit split = splitAlerts(text);
    QString message;
    for (const char alert : split.alerts) {
        const bool calibrating = m_host.calibrating() == 1;
        if (calibrating && alert == '!')
            message = messageLine(m_clock.now(), QStringLiteral(" идет калибровка"), m_locale);
        else if (calibrating && alert == '$')
            message = endCalibration();
        else
            message = messageLine(m_clock.now(), alertText(alert), m_locale);
    }
    if (!split.alerts.empty()) {
        m_unit.update([&](UnitSnapshot &s) {
            for (const char alert : split.alerts)
                s.noteAlert(alert);
            s.calibrating = m_host.calibrating();
        });
    }
    if (!message.isEmpty())
        m_host.postMessage(message);

    // The cancel panel's frame blinks, one change per reply, while calibrating.
    if (tick && m_host.calibrating() == 1)
        m_host.calibrationTick();

    text = std::move(split.rest);
    return std::move(split.alerts);
}

QString ReplyRules::endCalibration()
{
    // Mains is back: the unit has finished its calibration run.
    m_host.PausePolling();
    m_host.delayLink(waits::CalibrationEnd);
    m_host.calibrationEnded();
    const QString message =
        messageLine(m_clock.now(), QStringLiteral(" калибровка успешно закончена"), m_locale);
    m_host.delayLink(waits::CalibrationEnd);
    m_host.ResumePolling();
    return message;
}

void ReplyRules::post(const QString &text)
{
    post(m_clock.now(), text);
}

void ReplyRules::post(const QDateTime &when, const QString &text)
{
    m_host.postMessage(messageLine(when, text, m_locale));
}

} // namespace kestrel
