/*
 * Recognises alert characters by one table and picks them out of input in three ways: the last
 * one, those at the beginning of a line, or all of them split from the rest. Each way tests
 * through findAlert, so a new entry in kAlerts takes effect in all of them.
 */
#include "protocol/AlertTable.h"

namespace kestrel {

namespace {

struct Alert
{
    char character;
    const char *text;
};

constexpr Alert kAlerts[] = {
    {'!', " сбой сети"},
    {'#', " замена батареи"},
    {'$', " сеть восстановлена"},
    {'%', " разряжена батарея"},
    {'&', " не определено"},
    {'*', " ожидание выключения"},
    {'+', " возвратный сигнал при заряде батареи"},
    {'=', " возврат из аварийного состояния"},
    {'?', " аварийное состояние"},
    {'|', " изменение переменных в EEPROM"},
};

const Alert *findAlert(char c)
{
    for (const Alert &alert : kAlerts) {
        if (alert.character == c)
            return &alert;
    }
    return nullptr;
}

} // namespace

bool isAlertChar(char c)
{
    return findAlert(c) != nullptr;
}

QString alertText(char c)
{
    const Alert *alert = findAlert(c);
    return alert ? QString::fromUtf8(alert->text) : QString();
}

std::optional<char> lastAlert(QByteArrayView text)
{
    for (qsizetype i = text.size(); i > 0; --i) {
        if (isAlertChar(text[i - 1]))
            return text[i - 1];
    }
    return std::nullopt;
}

// An alert leaves m_lineBegins set, so a run of them is taken whole; any other character clears it
// until the next CR or LF. "!#", CR, LF, "$A%" gives "!#$": the "A" makes "%" part of a line.
QByteArray UnaskedAlerts::take(QByteArrayView piece)
{
    QByteArray alerts;
    for (const char c : piece) {
        if (c == '\r' || c == '\n')
            m_lineBegins = true;
        else if (m_lineBegins && isAlertChar(c))
            alerts.append(c);
        else
            m_lineBegins = false;
    }
    return alerts;
}

QByteArray unaskedAlerts(QByteArrayView drained)
{
    return UnaskedAlerts().take(drained);
}

AlertSplit splitAlerts(const QString &text)
{
    AlertSplit split;
    split.rest.reserve(text.size());
    for (const QChar c : text) {
        // Every alert character is ASCII; a wider character must not be narrowed onto one.
        if (c.unicode() < 0x80 && isAlertChar(static_cast<char>(c.unicode())))
            split.alerts.push_back(static_cast<char>(c.unicode()));
        else
            split.rest.append(c);
    }
    return split;
}

} // namespace kestrel
