#pragma once

#include "server/NutProtocol.h"

#include <QByteArray>
#include <QString>

// The pieces every answer about the unit's commands and settings is made of.
namespace kestrel::nutreply {

inline NutReply text(const QByteArray &line)
{
    NutReply r;
    r.text = line;
    return r;
}

inline NutReply error(const char *word)
{
    return text(QByteArray("ERR ") + word + '\n');
}

// A refusal for want of a login or a right: logged with `why`, and an ACCESS-DENIED answered
// as a refused password is. `failedLogin`: the name or the password was wrong, which is paced
// and counted with the failed logins.
inline NutReply refusal(const char *word, const QString &why, bool failedLogin = false)
{
    NutReply r = error(word);
    r.denied = QByteArrayView(word) == "ACCESS-DENIED";
    r.failedLogin = failedLogin;
    r.refused = why;
    return r;
}

// upsd compares the UPS name without case.
inline bool isUps(const NutContext &context, QByteArrayView name)
{
    return QString::fromUtf8(name).compare(context.settings.upsName, Qt::CaseInsensitive) == 0;
}

} // namespace kestrel::nutreply
