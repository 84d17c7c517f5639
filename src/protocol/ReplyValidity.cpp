#include "protocol/ReplyValidity.h"

#include <QByteArrayView>

namespace kestrel {
namespace {

// Two hexadecimal digits: the status register and the calibration registers.
constexpr QByteArrayView kHexCommands = "Q0456";
// One short word or code: the alarm delay, the self-test interval, the sensitivity.
constexpr QByteArrayView kCodeCommands = "kEs";

bool isHexDigit(QChar c)
{
    return c.isDigit() || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

bool isAsciiLetterOrDigit(QChar c)
{
    return c.unicode() < 0x80 && c.isLetterOrNumber();
}

// The text without the NUL bytes some units append and the blanks around it.
QString cleaned(QStringView text)
{
    QString out = text.toString();
    out.remove(QChar(u'\0'));
    return out.trimmed();
}

bool hasControlCharacter(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

ReplyKind classifyShape(char command, const QString &text)
{
    if (isNumberCommand(command))
        return isNumberReply(text) ? ReplyKind::Value : ReplyKind::Garbage;
    if (kHexCommands.contains(command))
        return text.size() == 2 && isHexDigit(text[0]) && isHexDigit(text[1]) ? ReplyKind::Value
                                                                              : ReplyKind::Garbage;
    if (kCodeCommands.contains(command)) {
        if (text.size() > 4)
            return ReplyKind::Garbage;
        for (const QChar c : text) {
            if (!isAsciiLetterOrDigit(c))
                return ReplyKind::Garbage;
        }
        return ReplyKind::Value;
    }
    if (command == 'Y')
        return text == QLatin1String("SM") ? ReplyKind::Value : ReplyKind::Garbage;
    return ReplyKind::Value; // names, dates, serial numbers: any one line of text
}

} // namespace

bool isNumberCommand(char command)
{
    return command != '\0' && QByteArrayView("BgoNlLMuOCFjPf>").contains(command);
}

bool isNumberReply(QStringView text)
{
    const QString t = cleaned(text);
    qsizetype i = 0;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        ++i;
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < t.size() && t[i].unicode() < 0x80 && t[i].isDigit())
            ++i;
        return i > from;
    };
    if (!digits())
        return false;
    if (i < t.size() && (t[i] == QLatin1Char('.') || t[i] == QLatin1Char(','))) {
        ++i;
        if (!digits())
            return false;
    }
    if (i < t.size() && t[i] == QLatin1Char(':'))
        ++i;
    return i == t.size();
}

ReplyKind classifyReply(char command, QStringView text)
{
    if (text == QStringView(u"отсутствует"))
        return ReplyKind::Absent;
    const QString t = cleaned(text);
    if (t.isEmpty() || t == QLatin1String("NA"))
        return ReplyKind::NoValue;
    if (hasControlCharacter(t))
        return ReplyKind::Garbage; // a second line, or line noise
    return classifyShape(command, t);
}

} // namespace kestrel
