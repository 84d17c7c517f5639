/*
 * Decides when a NUT client's password attempt has to wait and turns failed attempts into log
 * lines. isPasswordCheck picks out the requests to be paced, LoginThrottle works out the delay
 * from past failures, and FailedLoginLog folds repeated failures of one address into a count. The
 * two classes learn of a failure only through their failed() methods, and both rely on `now` not
 * running backwards between calls.
 */
#include "server/NutLoginGuard.h"

#include <QStringList>
#include <algorithm>

namespace kestrel {

namespace {

// A user name as a client sent it, shown safely: no control characters, bounded length.
QString shownUser(const QByteArray &user)
{
    // The cut counts bytes before decoding, so a character split at byte 64 shows as a replacement
    // character. A line feed in the name would otherwise break the log line in two.
    QString text = QString::fromUtf8(user.left(64));
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    return text.isEmpty() ? QStringLiteral("(не назван)") : text;
}

QString failureLine(const QByteArray &address, const QByteArray &user)
{
    return QStringLiteral("Сервер NUT: неудачный вход с адреса %1, пользователь %2")
        .arg(QString::fromUtf8(address), shownUser(user));
}

} // namespace

bool isPasswordCheck(QByteArrayView line, const NutSession &session)
{
    if (!session.username || !session.password)
        return false;
    const std::optional<QList<QByteArray>> words = splitNutLine(line);
    if (!words || words->isEmpty())
        return false;
    const QByteArray command = words->front().toUpper();
    // SET TRACKING is not paced; only SET VAR is.
    if (command == "SET")
        return words->size() > 1 && (*words)[1].toUpper() == "VAR";
    return command == "LOGIN" || command == "PRIMARY" || command == "MASTER" || command == "FSD" ||
           command == "INSTCMD";
}

qint64 LoginThrottle::waitFor(const QByteArray &address, qint64 now) const
{
    // The longer of two waits wins. With the defaults, an address that failed at 10'000 waits 600
    // at 10'400; five failures from 10'000 to 10'400 also hold every other address until 11'000.
    qint64 wait = 0;
    if (const auto it = m_lastByAddress.find(address); it != m_lastByAddress.end())
        wait = std::max(wait, it->second + m_perAddressMs - now);
    // The oldest of the last second's failures leaves room once it is a second old.
    if (static_cast<int>(m_recent.size()) >= m_perSecondInAll)
        wait =
            std::max(wait, m_recent[m_recent.size() - static_cast<size_t>(m_perSecondInAll)] + 1'000 - now);
    // Old entries are dropped in failed() and not here, so a difference can be negative.
    return std::max<qint64>(wait, 0);
}

void LoginThrottle::failed(const QByteArray &address, qint64 now)
{
    m_recent.push_back(now);
    while (!m_recent.empty() && m_recent.front() + 1'000 <= now)
        m_recent.pop_front();
    // Addresses whose last failure can no longer hold anything back are forgotten.
    std::erase_if(m_lastByAddress, [&](const auto &entry) { return entry.second + m_perAddressMs <= now; });
    m_lastByAddress[address] = now;
}

std::optional<QString> FailedLoginLog::failed(const QByteArray &address, const QByteArray &user, qint64 now)
{
    auto it = m_byAddress.find(address);
    // Failures inside the minute do not extend it: after a line at 0, one at 59'999 is counted and
    // one at 60'000 makes a new line.
    if (it != m_byAddress.end() && now - it->second.since < m_quietMs) {
        ++it->second.untold;
        it->second.lastUser = user;
        return std::nullopt;
    }
    QString line = failureLine(address, user);
    if (it != m_byAddress.end() && it->second.untold > 0)
        line += QStringLiteral(" (и ещё неудачных входов с этого адреса: %1)").arg(it->second.untold);
    m_byAddress[address] = Quiet{now, 0, {}};
    return line;
}

QStringList FailedLoginLog::due(qint64 now)
{
    QStringList lines;
    for (auto it = m_byAddress.begin(); it != m_byAddress.end();) {
        if (now - it->second.since < m_quietMs) {
            ++it;
            continue;
        }
        if (it->second.untold > 0) {
            lines << QStringLiteral("Сервер NUT: за минуту ещё неудачных входов с адреса %1: %2, "
                                    "последний - пользователь %3")
                         .arg(QString::fromUtf8(it->first))
                         .arg(it->second.untold)
                         .arg(shownUser(it->second.lastUser));
            // A told count starts another quiet minute, while an address with nothing untold is
            // dropped, so the map does not keep idle addresses.
            it->second = Quiet{now, 0, {}};
            ++it;
        } else {
            it = m_byAddress.erase(it);
        }
    }
    return lines;
}

bool FailedLoginLog::pending() const
{
    return std::any_of(m_byAddress.begin(), m_byAddress.end(),
                       [](const auto &entry) { return entry.second.untold > 0; });
}

} // namespace kestrel
