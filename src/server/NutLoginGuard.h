#pragma once

#include "server/NutProtocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <deque>
#include <map>
#include <optional>

namespace kestrel {

// Whether `line` makes the server check the client's password (LOGIN, PRIMARY, MASTER or FSD
// once USERNAME and PASSWORD are given): such a line waits for the pace below.
bool isPasswordCheck(QByteArrayView line, const NutSession &session);

// How fast passwords may be tried against the NUT server, whatever the number of connections:
// one failure a second from one address and five a second in all. A check that would go past
// either waits its turn. Times are milliseconds on any steady clock; no clock of its own.
class LoginThrottle
{
public:
    LoginThrottle(qint64 perAddressMs = 1'000, int perSecondInAll = 5)
        : m_perAddressMs(perAddressMs), m_perSecondInAll(perSecondInAll)
    {
    }

    // How long a password check from `address` must still wait at `now`; 0: it may run now.
    qint64 waitFor(const QByteArray &address, qint64 now) const;
    // A check from `address` failed at `now`.
    void failed(const QByteArray &address, qint64 now);

private:
    qint64 m_perAddressMs;
    int m_perSecondInAll;
    std::map<QByteArray, qint64> m_lastByAddress; // the last failure of each address
    std::deque<qint64> m_recent;                  // every failure of the last second
};

// One line for the user per failed login, but at most one a minute for one address: the
// failures in between are counted and told with the next line, or when the minute is over.
class FailedLoginLog
{
public:
    explicit FailedLoginLog(qint64 quietMs = 60'000) : m_quietMs(quietMs) {}

    // A failure from `address` as user `user` at `now`: the line to show, or nothing while
    // that address's minute runs.
    std::optional<QString> failed(const QByteArray &address, const QByteArray &user, qint64 now);
    // The counts whose minute is over at `now`, one line each.
    QStringList due(qint64 now);
    // Whether any count waits to be told.
    bool pending() const;

private:
    struct Quiet
    {
        qint64 since = 0; // when the last line for this address was made
        int untold = 0;   // failures since then
        QByteArray lastUser;
    };
    qint64 m_quietMs;
    std::map<QByteArray, Quiet> m_byAddress;
};

} // namespace kestrel
