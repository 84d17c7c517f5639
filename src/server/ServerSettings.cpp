#include "server/ServerSettings.h"

#include "common/IniValue.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel {
namespace {

// A comment is a whole line whose first non-blank character is ";" or "#".
bool isComment(const QString &line)
{
    return line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'));
}

// Whatever follows a value or a section name on its line: blanks, or a comment.
// A value as written after "=": taken whole, ";" and "#" included (a password may hold them),
// or in double quotes, where \" and \\ stand for a quote and a backslash and blanks at either
// end are kept. Nothing when a quote is left open or more than a comment follows it.
std::optional<QString> readValue(QStringView text)
{
    text = text.trimmed();
    if (!text.startsWith(QLatin1Char('"')))
        return text.toString();
    return readQuotedValue(text);
}

// The value of a key that can never hold ";" or "#" (an address, a name, a yes or no): a comment
// after it, as older files have them, is dropped.
QString plainValue(const QString &value)
{
    qsizetype end = value.size();
    for (const QChar mark : {QLatin1Char(';'), QLatin1Char('#')}) {
        const qsizetype at = value.indexOf(mark);
        if (at >= 0)
            end = std::min(end, at);
    }
    return value.left(end).trimmed();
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
    for (const QChar c : host) {
        if (c == QLatin1Char('[') || c == QLatin1Char(']') || c.isSpace() || c.unicode() < 0x20)
            return std::nullopt; // a stray bracket or a blank: no host name or address
    }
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
    QString all = QString::fromUtf8(text);
    if (all.startsWith(QChar(0xFEFF))) // the byte order mark some editors put first
        all.remove(0, 1);
    for (const QString &rawLine : all.split(QLatin1Char('\n'))) {
        ++lineNumber;
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || isComment(line))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            if (close < 0 || !onlyCommentOrBlank(QStringView(line).mid(close + 1))) {
                s.problems
                    << QStringLiteral("server.ini, строка %1: неверный заголовок раздела").arg(lineNumber);
                section = Section::Unknown;
                currentUser = nullptr;
                continue;
            }
            const QString name = line.mid(1, close - 1).trimmed();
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
        const QStringView written = QStringView(line).mid(eq + 1).trimmed();
        const std::optional<QString> read = readValue(written);
        const auto badValue = [&] {
            s.problems
                << QStringLiteral("server.ini, строка %1: неверное значение %2").arg(lineNumber).arg(key);
        };
        if (!read) {
            badValue(); // an open quote: the line is left out
            continue;
        }
        const bool quoted = written.startsWith(QLatin1Char('"'));
        const QString value = quoted ? *read : plainValue(*read);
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
            } else if (key == QLatin1String("power_commands")) {
                const std::optional<bool> on = parseBool(value);
                if (on)
                    s.powerCommands = *on;
                else
                    badValue();
            } else if (key == QLatin1String("mfr")) {
                s.manufacturer = *read;
            } else if (key == QLatin1String("max_clients")) {
                bool number = false;
                const int clients = value.toInt(&number);
                if (number && clients >= 1 && clients <= kMaxNutClients)
                    s.nutMaxClients = clients;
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
                currentUser->password = *read; // whole, never quoted in a message
            } else if (key == QLatin1String("primary")) {
                const std::optional<bool> on = parseBool(value);
                if (on)
                    currentUser->primary = *on;
                else
                    badValue();
            } else if (key == QLatin1String("instcmds")) {
                currentUser->instcmds.clear();
                currentUser->allInstcmds = false;
                for (const QString &word : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                    const QString command = word.trimmed();
                    if (command.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
                        currentUser->allInstcmds = true;
                    else if (!command.isEmpty())
                        currentUser->instcmds << command;
                }
            } else if (key == QLatin1String("actions")) {
                currentUser->maySet = false;
                currentUser->mayFsd = false;
                for (const QString &word : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                    const QString action = word.trimmed().toLower();
                    if (action == QLatin1String("set"))
                        currentUser->maySet = true;
                    else if (action == QLatin1String("fsd"))
                        currentUser->mayFsd = true;
                    else if (!action.isEmpty())
                        badValue();
                }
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
    // A user without a password could log in with an empty PASSWORD: such a user is left out
    // of the table, and said so.
    for (const ServerUser &u : s.users) {
        if (u.password.isEmpty())
            s.problems << QStringLiteral(
                              "server.ini: у пользователя %1 нет пароля, вход под этим именем закрыт")
                              .arg(u.name);
    }
    std::erase_if(s.users, [](const ServerUser &u) { return u.password.isEmpty(); });
    if (!ignored.isEmpty())
        s.problems << QStringLiteral("server.ini: не поняты и пропущены: %1")
                          .arg(ignored.join(QStringLiteral(", ")));
    return s;
}

namespace {

QString userName(uid_t uid)
{
    if (const passwd *pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

// The checks a file holding passwords must pass before it is believed, as upsd and sshd make
// them: one message naming each check that failed and the commands that mend it; empty when all
// passed. `trusted` is false when the file's content may have been written by someone else.
QString ownershipProblem(const QString &path, const struct stat &file, bool &trusted, bool &secret)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString folder = QFileInfo(absolute).absolutePath();
    const uid_t me = ::geteuid();
    QStringList failed;
    QStringList mend;
    trusted = true;
    secret = true;
    if (file.st_uid != me && file.st_uid != 0) {
        trusted = false;
        failed << (me == 0
                       ? QStringLiteral("принадлежит пользователю %1, а не root").arg(userName(file.st_uid))
                       : QStringLiteral("принадлежит пользователю %1, а не %2 или root")
                             .arg(userName(file.st_uid), userName(me)));
        mend << QStringLiteral("sudo chown %1 %2").arg(userName(me), absolute);
    }
    if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        trusted = false;
        failed << QStringLiteral("доступен для записи не только владельцу");
    }
    if ((file.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        secret = false;
        failed << QStringLiteral("доступен для чтения не только владельцу");
    }
    if ((file.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) != 0)
        mend << QStringLiteral("chmod 600 %1").arg(absolute);
    struct stat dir
    {
    };
    if (::stat(QFile::encodeName(folder).constData(), &dir) == 0 && (dir.st_mode & S_IWOTH) != 0) {
        trusted = false;
        failed << QStringLiteral("лежит в папке %1, куда могут писать все").arg(folder);
        mend << QStringLiteral("chmod o-w %1").arg(folder);
    }
    if (failed.isEmpty())
        return {};
    return QStringLiteral("server.ini %1 (исправить: %2)")
        .arg(failed.join(QStringLiteral("; ")), mend.join(QStringLiteral(" && ")));
}

} // namespace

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
    // The checks look at the file that was read, not at whatever the name points to by now.
    struct stat st
    {
    };
    if (::fstat(file.handle(), &st) != 0) {
        ServerSettings off;
        off.problems << QStringLiteral("server.ini: не удалось проверить владельца и права");
        return off;
    }
    bool trusted = true;
    bool secret = true;
    const QString problem = ownershipProblem(path, st, trusted, secret);
    if (!trusted) {
        // Someone else may have written it: nothing in it is used, every server stays off.
        ServerSettings off;
        off.problems << problem + QStringLiteral(": серверы не запущены");
        return off;
    }
    if (!secret && s.nutListen) {
        // Its passwords are out in the open: the NUT server stays off.
        s.nutListen.reset();
        s.problems << problem + QStringLiteral(": сервер NUT не запущен");
    }
    return s;
}

} // namespace kestrel
