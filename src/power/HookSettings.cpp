/*
 * Collects the power-down settings from three small files of the working folder and words a
 * message for what it refuses. readHookSettings() stats the folder once and hands the result to
 * readFolderFile() for each file, which reads the text and asks distrustReason() about owners and
 * modes. Text from a refused file is still returned, so that the messages can show which settings
 * were lost. Whatever is refused leaves the corresponding field of the result at its default.
 */
#include "power/HookSettings.h"

#include "common/IniValue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel::power {
namespace {

// getpwuid() returns storage that the next call may overwrite, so the name is copied into a
// QString at once. A uid without an account is shown as its number.
QString userName(uid_t uid)
{
    if (const passwd *pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

// A value after "=": in double quotes (\" and \\ inside), or the rest of the line up to a comment.
std::optional<QString> readValue(QStringView text)
{
    // Unquoted text ends at whichever comment mark comes first: `/run/a ; x # y` gives "/run/a". A
    // value that contains ; or # therefore has to be quoted. Nothing after "=" gives an empty
    // string, not a missing value.
    text = text.trimmed();
    if (!text.startsWith(QLatin1Char('"'))) {
        qsizetype end = text.size();
        for (const QChar mark : {QLatin1Char(';'), QLatin1Char('#')}) {
            const qsizetype at = text.indexOf(mark);
            if (at >= 0)
                end = std::min(end, at);
        }
        return text.left(end).trimmed().toString();
    }
    return readQuotedValue(text);
}

// A file of the working folder as it was read.
struct FileRead
{
    // True with `opened` false means that something is there but could not be read as a regular
    // file; callers report that, while a file that is absent passes silently.
    bool exists = false;
    bool opened = false;
    QByteArray text;
    QString problem; // why nothing in it is used; empty when it is believed
};

// `folder` is null when the working folder could not be examined; the text is then read but not
// believed. The owner and mode come from the open descriptor, so they describe the very file that
// was read, even if the name is replaced meanwhile.
FileRead readFolderFile(const QString &workDir, const char *name, const struct stat *folder)
{
    FileRead read;
    const QString path = QDir(workDir).filePath(QString::fromLatin1(name));
    // Without O_NONBLOCK a FIFO put in the file's place would hold the power-down until it timed out.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // These two errors mean there is no such file. Others, such as a refused permission, mean
        // that it exists and its settings are being missed.
        read.exists = errno != ENOENT && errno != ENOTDIR;
        read.problem = QStringLiteral("не читается (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return read;
    }
    read.exists = true;
    read.opened = true;
    struct stat st
    {
    };
    // Directories and FIFOs can also be opened for reading, so the type is checked before the
    // first read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        read.opened = false;
        read.problem = QStringLiteral("не является обычным файлом");
        ::close(fd);
        return read;
    }
    // The settings are a few lines; more than this is not one of these files.
    char buffer[16 * 1024];
    ssize_t n = 0;
    // Each read asks only for the room left, which keeps the total within 16384 bytes: after 10000
    // bytes, at most 6384 more. Short reads are continued, and the rest of a longer file is
    // ignored.
    while (read.text.size() < qsizetype(sizeof buffer) &&
           (n = ::read(fd, buffer, sizeof buffer - read.text.size())) > 0)
        read.text.append(buffer, n);
    ::close(fd);
    if (!folder) {
        read.problem = QStringLiteral("папку %1 не удалось проверить").arg(workDir);
        return read;
    }
    OwnerFacts facts{st.st_uid, st.st_mode, folder->st_uid, folder->st_mode};
    // Absolute paths are passed because the message contains commands, which have to work from any
    // directory.
    read.problem = distrustReason(facts, QFileInfo(path).absoluteFilePath(), QDir(workDir).absolutePath());
    // A link to a file elsewhere: that folder must not be writable by all either.
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString realFolder = QFileInfo(real).absolutePath();
    struct stat other
    {
    };
    // Only the folder mode is exchanged for the second check. The folder owner stays that of the
    // working folder, so a linked file must still belong to root or to that owner.
    if (read.problem.isEmpty() && !real.isEmpty() && realFolder != QDir(workDir).canonicalPath() &&
        ::stat(QFile::encodeName(realFolder).constData(), &other) == 0) {
        facts.folderMode = other.st_mode;
        read.problem = distrustReason(facts, real, realFolder);
    }
    return read;
}

} // namespace

// Gathers every rule that fails, each with its repair command, so that one message is enough to
// put the file right. Mode 0664 fails on the group write bit and suggests "chmod go-w"; 0644
// passes. An empty result means that no rule failed.
QString distrustReason(const OwnerFacts &facts, const QString &path, const QString &folder)
{
    QStringList failed;
    QStringList mend;
    if (facts.fileOwner != 0 && facts.fileOwner != facts.folderOwner) {
        failed << QStringLiteral("принадлежит пользователю %1, а не root и не владельцу папки (%2)")
                      .arg(userName(facts.fileOwner), userName(facts.folderOwner));
        mend << QStringLiteral("chown %1 %2").arg(userName(facts.folderOwner), path);
    }
    if ((facts.fileMode & (S_IWGRP | S_IWOTH)) != 0) {
        failed << QStringLiteral("доступен для записи не только владельцу");
        mend << QStringLiteral("chmod go-w %1").arg(path);
    }
    // Whoever can write to the folder can put another file under this name, whatever the file's
    // own mode. A sticky folder such as 1777 is refused too.
    if ((facts.folderMode & S_IWOTH) != 0) {
        failed << QStringLiteral("лежит в папке %1, куда могут писать все").arg(folder);
        mend << QStringLiteral("chmod o-w %1").arg(folder);
    }
    if (failed.isEmpty())
        return {};
    return failed.join(QStringLiteral("; ")) +
           QStringLiteral(" (исправить: %1)").arg(mend.join(QStringLiteral(" && ")));
}

// Returns the section's entries in file order, duplicates and malformed lines included; judging
// them is left to the caller, which needs the line numbers for its messages.
std::vector<ShutdownEntry> parseShutdownSection(QByteArrayView text)
{
    std::vector<ShutdownEntry> entries;
    QString all = QString::fromUtf8(text);
    // A byte order mark left in place would hide a "[" at the start of the first line.
    if (all.startsWith(QChar(0xFEFF)))
        all.remove(0, 1);
    bool inShutdown = false;
    int lineNumber = 0;
    for (const QString &raw : all.split(QLatin1Char('\n'))) {
        // Counted before blank lines and comments are skipped, so the numbers match those in an
        // editor, starting at 1.
        ++lineNumber;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            // Every header line sets this anew, so another or a malformed header ends the section.
            // "[ ShutDown ]" opens it; "[shutdown] x" does not. If the section appears twice, both
            // parts are read.
            inShutdown =
                close > 0 && onlyCommentOrBlank(QStringView(line).mid(close + 1)) &&
                line.mid(1, close - 1).trimmed().compare(QLatin1String("shutdown"), Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inShutdown)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        ShutdownEntry entry;
        entry.line = lineNumber;
        // A line without "=", or one that begins with it, becomes the key as a whole and has no
        // value: "=x" gives the key "=x".
        entry.key = (eq > 0 ? line.left(eq) : line).trimmed().toLower();
        if (eq > 0)
            entry.value = readValue(QStringView(line).mid(eq + 1));
        entries.push_back(entry);
    }
    return entries;
}

HookSettings readHookSettings(const QString &workDir)
{
    HookSettings s;
    struct stat folderStat
    {
    };
    // When this fails, the null pointer makes readFolderFile() mark every file it reads as not
    // believed.
    const bool folderKnown = ::stat(QFile::encodeName(workDir).constData(), &folderStat) == 0;
    const struct stat *folder = folderKnown ? &folderStat : nullptr;

    // server.ini: only [shutdown] matters here.
    const FileRead server = readFolderFile(workDir, "server.ini", folder);
    if (server.exists && !server.opened) {
        s.dropped
            << QStringLiteral("server.ini %1: его раздел [shutdown] не используется").arg(server.problem);
    } else if (server.exists) {
        for (const ShutdownEntry &e : parseShutdownSection(server.text)) {
            const QString where =
                QStringLiteral("server.ini, строка %1: [shutdown] %2").arg(e.line).arg(e.key);
            const QString shown = e.value ? QStringLiteral(" = ") + *e.value : QString();
            // The file's own problem is tested first, so a refused file has each of its entries
            // listed under that reason. Of the accepted values the last one wins: flag = /run/a
            // followed by flag = /run/b leaves "/run/b".
            if (!server.problem.isEmpty())
                s.dropped
                    << QStringLiteral("%1%2 не используется: файл %3").arg(where, shown, server.problem);
            else if (!e.value)
                s.dropped << where + QStringLiteral(" не используется: неверная строка");
            else if (e.key != QLatin1String("flag"))
                s.dropped << where + shown + QStringLiteral(" не используется: такой настройки нет");
            else if (!e.value->startsWith(QLatin1Char('/')))
                s.dropped << where + shown +
                                 QStringLiteral(" не используется: нужен полный путь, от корня (/)");
            else
                s.flag = *e.value;
        }
    }

    // lastport.ini: written by the service, as the folder's owner.
    const FileRead last = readFolderFile(workDir, "lastport.ini", folder);
    if (last.exists && last.problem.isEmpty()) {
        s.lastPort = parseLastPort(last.text);
        // An empty file means no remembered port and is not worth a message; other text that gives
        // no port is.
        if (!s.lastPort && !last.text.trimmed().isEmpty())
            s.dropped << QStringLiteral("lastport.ini не используется: в нём не COMn=/dev/...");
    } else if (last.exists) {
        // Only the first line, from at most 200 bytes, is quoted, to keep the message short
        // whatever the file holds.
        const QString shown =
            QString::fromUtf8(last.text.left(200)).section(QLatin1Char('\n'), 0, 0).trimmed();
        s.dropped << QStringLiteral(
                         "lastport.ini%1 не используется: файл %2; порт, где ИБП отвечал в прошлый "
                         "раз, не проверяется первым")
                         .arg(shown.isEmpty() ? QString() : QStringLiteral(" (") + shown + QLatin1Char(')'),
                              last.problem);
    }

    // comports.ini: which device is COM1 and COM2.
    const FileRead ports = readFolderFile(workDir, PortMap::kFileName, folder);
    if (ports.exists && ports.problem.isEmpty()) {
        QStringList warnings;
        s.ports = PortMap::fromText(QString::fromUtf8(ports.text), &warnings);
        for (const QString &w : warnings)
            s.dropped << QStringLiteral("comports.ini: ") + w;
    } else if (ports.exists) {
        // s.ports is left untouched in this branch; this map only supplies the device names for
        // the message.
        const PortMap defaults;
        bool any = false;
        for (const QString &raw : QString::fromUtf8(ports.text).split(QLatin1Char('\n'))) {
            const QString line = raw.trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
                continue;
            any = true;
            s.dropped << QStringLiteral("comports.ini: %1 не используется: файл %2").arg(line, ports.problem);
        }
        // Nothing was listed if the file could not be opened or held only comments. This one
        // message also guarantees that dropped.last() below has an element.
        if (!any)
            s.dropped << QStringLiteral("comports.ini не используется: файл %1").arg(ports.problem);
        s.dropped.last() +=
            QStringLiteral("; COM1 — %1, COM2 — %2").arg(defaults.devicePath(0), defaults.devicePath(1));
    }
    return s;
}

} // namespace kestrel::power
