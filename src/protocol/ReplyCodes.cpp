/*
 * Turns the answers of a UPS into the Russian texts shown to the user, and ties three commands to
 * table columns and tray choices. decodeReplyText picks a lookup rule by command and hands the
 * reply to one of two table searches, which give back the reply itself when no row fits. The
 * tables are constant and nothing is kept between calls, so the functions can be called in any
 * order.
 */
#include "protocol/ReplyCodes.h"

#include <span>

namespace kestrel {

namespace {

struct CharCode
{
    char16_t first;
    const char *text;
};

struct WholeCode
{
    const char16_t *reply;
    const char *text;
};

constexpr CharCode kSensitivity[] = {
    {u'H', "высокая"},
    {u'M', "средняя"},
    {u'L', "низкая"},
    {u'A', "автокоррекция"},
};

constexpr CharCode kAlarmDelay[] = {
    {u'0', "5 секунд"},
    {u'T', "30 секунд"},
    {u'L', "только при разряженных батареях"},
    {u'N', "сигнал отключен"},
};

constexpr WholeCode kSelfTestInterval[] = {
    {u"336", "14 дней"},
    {u"168", "7 дней"},
    {u"ON", "при включении"},
    {u"OFF", "нет самотестирования"},
};

// Only no flag or exactly one flag has a text; two or more flags stay as the hex digits.
constexpr WholeCode kStatusFlags[] = {
    {u"00", "Выключен"},
    {u"01", "Состояние рабочей калибровки"},
    {u"02", "Режим Smart Trim"},
    {u"04", "Режим Smart Boost"},
    {u"08", "Работа в сети (On Line)"},
    {u"10", "Работа от батарей (On Battery)"},
    {u"20", "UPS перегружен"},
    {u"40", "Батарея разряжена"},
    {u"80", "Замените батарею!"},
};

// The reply must not be empty, because front() needs a character; decodeReplyText has already
// answered "NA" for that case. Anything after the first character is ignored, so "H1" reads like
// "H".
QString byFirstChar(const QString &reply, std::span<const CharCode> table)
{
    for (const CharCode &row : table) {
        if (reply.front() == QChar(row.first))
            return QString::fromUtf8(row.text);
    }
    return reply;
}

QString byWholeReply(const QString &reply, std::span<const WholeCode> table)
{
    for (const WholeCode &row : table) {
        if (reply == QStringView(row.reply))
            return QString::fromUtf8(row.text);
    }
    return reply;
}

} // namespace

QString decodeReplyText(char command, const QString &reply)
{
    if (reply.isEmpty())
        return QStringLiteral("NA");
    switch (command) {
    case 's':
        return byFirstChar(reply, kSensitivity);
    case 'k':
        // "NA" (not available) must not read as "N" (alarm off).
        if (reply.startsWith(u"NA"))
            return reply;
        return byFirstChar(reply, kAlarmDelay);
    case 'E':
        return byWholeReply(reply, kSelfTestInterval);
    case 'Q':
        return byWholeReply(reply, kStatusFlags);
    default:
        return reply;
    }
}

// For 1 to 3 trayCommand is the inverse of this mapping: 'C' gives 2 here, and 2 gives 'C' there.
// A change to one switch needs the same change in the other.
int readingColumn(char command)
{
    switch (command) {
    case 'L':
        return 1;
    case 'C':
        return 2;
    case 'B':
        return 3;
    default:
        return 0;
    }
}

char trayCommand(int trayValue)
{
    switch (trayValue) {
    case 1:
        return 'L';
    case 2:
        return 'C';
    case 3:
        return 'B';
    default:
        return 0;
    }
}

} // namespace kestrel
