#include "server/ServerSettings.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace kestrel {
namespace {

QString withoutComment(QString line)
{
    // A value holds no ";" or "#": both start a comment wherever they stand.
    for (const QChar mark : {QLatin1Char(';'), QLatin1Char('#')}) {
        const qsizetype at = line.indexOf(mark);
        if (at >= 0)
            line.truncate(at);
    }
    return line.trimmed();
}

std::optional<bool> parseBool(const QString &text)
{
    const QString t = text.toLower();
    if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1") ||
        t == QLatin1String("on"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("0") ||
        t == QLatin1String("off"))
        return false;
    return std::nullopt;
}

// A UPS name as NUT clients write it in "ups@host": letters, digits and "_-." only.
bool isUpsName(const QString &name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_') && c != QLatin1Char('-') &&
            c != QLatin1Char('.'))
            return false;
    }
    return true;
}

} // namespace

std::optional<ListenAddress> parseListenAddress(QStringView text)
{
    text = text.trimmed();
    QStringView host;
    QStringView port;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0 || close + 1 >= text.size() || text[close + 1] != QLatin1Char(':'))
            return std::nullopt;
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
        if (!host.contains(QLatin1Char(':')))
            return std::nullopt;
    } else {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return std::nullopt;
        host = text.left(colon);
        port = text.mid(colon + 1);
        if (host.contains(QLatin1Char(':'))) // IPv6 without brackets: ambiguous
            return std::nullopt;
    }
    if (host.isEmpty() || port.isEmpty())
        return std::nullopt;
    for (const QChar c : port) {
        if (!c.isDigit())
            return std::nullopt;
    }
    bool ok = false;
    const uint value = port.toUInt(&ok);
    if (!ok || value == 0 || value > 65535)
        return std::nullopt;
    return ListenAddress{host.toString(), static_cast<quint16>(value)};
}

const ServerUser *ServerSettings::user(const QString &name) const
{
    for (const ServerUser &u : users) {
        if (u.name == name)
            return &u;
    }
    return nullptr;
}

ServerSettings parseServerSettings(QByteArrayView text)
{
    ServerSettings s;
    enum class Section { None, Nut, User, Metrics, Shutdown, Unknown } section = Section::None;
    ServerUser *currentUser = nullptr;
    int lineNumber = 0;
    QStringList ignored;
    const QString all = QString::fromUtf8(text);
    for (const QString &rawLine : all.split(QLatin1Char('\n'))) {
        ++lineNumber;
        const QString line = withoutComment(rawLine);
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            const QString lower = name.toLower();
            currentUser = nullptr;
            if (lower == QLatin1String("nut")) {
                section = Section::Nut;
            } else if (lower == QLatin1String("metrics")) {
                section = Section::Metrics;
            } else if (lower == QLatin1String("shutdown")) {
                section = Section::Shutdown;
            } else if (lower.startsWith(QLatin1String("user "))) {
                const QString userName = name.mid(5).trimmed();
                if (userName.isEmpty() || userName.contains(QLatin1Char(' '))) {
                    s.problems
                        << QStringLiteral("server.ini, строка %1: неверное имя пользователя").arg(lineNumber);
                    section = Section::Unknown;
                    continue;
                }
                section = Section::User;
                std::erase_if(s.users, [&](const ServerUser &u) { return u.name == userName; });
                s.users.push_back(ServerUser{userName, {}, false});
                currentUser = &s.users.back();
            } else {
                section = Section::Unknown;
                ignored << QLatin1Char('[') + name + QLatin1Char(']');
            }
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            s.problems << QStringLiteral("server.ini, строка %1: нет знака =").arg(lineNumber);
            continue;
        }
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();
        const auto badValue = [&] {
            s.problems
                << QStringLiteral("server.ini, строка %1: неверное значение %2").arg(lineNumber).arg(key);
        };
        switch (section) {
        case Section::Nut:
            if (key == QLatin1String("listen")) {
                s.nutListen = parseListenAddress(value);
                if (!s.nutListen)
                    badValue();
            } else if (key == QLatin1String("ups")) {
                if (isUpsName(value))
                    s.upsName = value;
                else
                    badValue();
            } else {
                ignored << key;
            }
            break;
        case Section::Metrics:
            if (key == QLatin1String("listen")) {
                s.metricsListen = parseListenAddress(value);
                if (!s.metricsListen)
                    badValue();
            } else {
                ignored << key;
            }
            break;
        case Section::Shutdown:
            // An absolute path: the power-down runs with no working folder to be relative to.
            if (key == QLatin1String("flag") && value.startsWith(QLatin1Char('/')))
                s.powerDownFlag = value;
            else if (key == QLatin1String("flag"))
                badValue();
            else
                ignored << key;
            break;
        case Section::User:
            if (key == QLatin1String("password")) {
                currentUser->password = value; // never quoted in a message
            } else if (key == QLatin1String("primary")) {
                const std::optional<bool> on = parseBool(value);
                if (on)
                    currentUser->primary = *on;
                else
                    badValue();
            } else {
                ignored << key;
            }
            break;
        case Section::None:
            ignored << key;
            break;
        case Section::Unknown:
            break;
        }
    }
    // A user without a password can never log in; keep it out of the table.
    std::erase_if(s.users, [](const ServerUser &u) { return u.password.isEmpty(); });
    if (!ignored.isEmpty())
        s.problems << QStringLiteral("server.ini: не поняты и пропущены: %1")
                          .arg(ignored.join(QStringLiteral(", ")));
    return s;
}

ServerSettings readServerSettings(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        ServerSettings s;
        s.problems << QStringLiteral("server.ini не читается: %1").arg(file.errorString());
        return s;
    }
    // The file's size is bounded by what a settings file may sensibly hold.
    ServerSettings s = parseServerSettings(file.read(1 << 20));
    struct stat st
    {
    };
    if (::fstat(file.handle(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) != 0 &&
        s.nutListen) {
        s.nutListen.reset();
        s.problems << QStringLiteral("server.ini доступен не только владельцу (chmod 600 server.ini): "
                                     "сервер NUT не запущен");
    }
    return s;
}

} // namespace kestrel
