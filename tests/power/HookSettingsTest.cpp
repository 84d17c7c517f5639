// What `kestrel --kill-power`, run as root by the shutdown hook, believes of the working folder's
// files: the power-down flag (server.ini), the last port (lastport.ini) and the port map
// (comports.ini), and the one line for each setting it leaves out.
#include "power/HookSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrel;
using namespace kestrel::power;

namespace {

// Users that no test machine has: the service's user, and someone else.
constexpr uid_t kServiceUser = 47'321;
constexpr uid_t kSomeoneElse = 47'322;

const QByteArray kServerIni = "[nut]\nlisten = 127.0.0.1:3493\n[user admin]\npassword = x\n"
                              "[shutdown]\nflag = /run/nut/killpower\n";
const QByteArray kLastPort = "COM3=/dev/ttyUSB7\r\n";
const QByteArray kComPorts = "COM1=/dev/ttyUSB5\n";

struct Folder
{
    Folder()
    {
        work = base.filePath(QStringLiteral("work"));
        QDir().mkdir(work);
        write("server.ini", kServerIni);
        write("lastport.ini", kLastPort);
        write("comports.ini", kComPorts);
    }
    QString file(const char *name) const { return QDir(work).filePath(QString::fromLatin1(name)); }
    void write(const char *name, const QByteArray &bytes) const
    {
        QFile f(file(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
    }
    QTemporaryDir base;
    QString work;
};

std::string lines(const HookSettings &s)
{
    return s.dropped.join(QLatin1Char('\n')).toStdString();
}

// Owners and modes of the files and their folder, as an administrator or the service leaves them.
TEST(HookSettings, BelievesRootAndTheFoldersOwnerWhenNobodyElseMayWrite)
{
    enum class Who { FolderOwner, Root, SomeoneElse };
    struct Case
    {
        const char *name;
        Who folderOwner;
        mode_t folderMode;
        Who fileOwner;
        mode_t fileMode;
        const char *why; // nothing when believed; otherwise what each dropped line says
    };
    const Case cases[] = {
        {"the README's recipe: install -o kestrel -m 600", Who::FolderOwner, 0750, Who::FolderOwner, 0600,
         nullptr},
        {"readable by the group (no password is read here)", Who::FolderOwner, 0755, Who::FolderOwner, 0640,
         nullptr},
        {"root's, readable by all", Who::FolderOwner, 0755, Who::Root, 0644, nullptr},
        {"root's in root's folder", Who::Root, 0755, Who::Root, 0600, nullptr},
        {"another user's", Who::FolderOwner, 0755, Who::SomeoneElse, 0600, "принадлежит пользователю"},
        {"the service user's in root's folder", Who::Root, 0755, Who::FolderOwner, 0600,
         "принадлежит пользователю"},
        {"the group may write it", Who::FolderOwner, 0755, Who::FolderOwner, 0620, "для записи не только"},
        {"all may write it", Who::FolderOwner, 0755, Who::Root, 0602, "для записи не только"},
        {"in a folder all may write", Who::FolderOwner, 0777, Who::FolderOwner, 0600,
         "куда могут писать все"},
        {"root's, in a sticky folder all may write", Who::FolderOwner, 01777, Who::Root, 0600,
         "куда могут писать все"},
    };
    const bool root = ::geteuid() == 0;
    int ran = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without root only the folder's owner (this user) can own anything here.
        const uid_t folderOwner = root ? kServiceUser : ::geteuid();
        const auto uid = [&](Who who) {
            return who == Who::Root ? 0u : who == Who::SomeoneElse ? kSomeoneElse : folderOwner;
        };
        if (!root && (c.folderOwner != Who::FolderOwner || c.fileOwner != Who::FolderOwner))
            continue;
        Folder folder;
        for (const char *name : {"server.ini", "lastport.ini", "comports.ini"}) {
            const QByteArray path = QFile::encodeName(folder.file(name));
            ASSERT_EQ(::chmod(path.constData(), c.fileMode), 0);
            if (root) {
                ASSERT_EQ(::chown(path.constData(), uid(c.fileOwner), 0), 0);
            }
        }
        const QByteArray work = QFile::encodeName(folder.work);
        ASSERT_EQ(::chmod(work.constData(), c.folderMode), 0);
        if (root) {
            ASSERT_EQ(::chown(work.constData(), uid(c.folderOwner), 0), 0);
        }
        ++ran;

        const HookSettings s = readHookSettings(folder.work);
        if (!c.why) {
            EXPECT_EQ(s.flag, QStringLiteral("/run/nut/killpower"));
            ASSERT_TRUE(s.lastPort.has_value());
            EXPECT_EQ(s.lastPort->device, QStringLiteral("/dev/ttyUSB7"));
            EXPECT_EQ(s.ports.devicePath(0), QStringLiteral("/dev/ttyUSB5"));
            EXPECT_TRUE(s.dropped.isEmpty()) << lines(s);
            continue;
        }
        EXPECT_EQ(s.flag, QStringLiteral("/etc/killpower"));
        EXPECT_FALSE(s.lastPort.has_value());
        EXPECT_EQ(s.ports.devicePath(0), QStringLiteral("/dev/ttyS0"));
        // One line per setting: the flag, the last port, the port map's line; each with its why
        // and the mending command. The passwords in the file are never shown.
        ASSERT_EQ(s.dropped.size(), 3) << lines(s);
        EXPECT_TRUE(s.dropped[0].startsWith(QStringLiteral("server.ini")) &&
                    s.dropped[0].contains(QStringLiteral("flag = /run/nut/killpower")))
            << lines(s);
        EXPECT_TRUE(s.dropped[1].contains(QStringLiteral("lastport.ini (COM3=/dev/ttyUSB7)"))) << lines(s);
        EXPECT_TRUE(s.dropped[2].contains(QStringLiteral("comports.ini: COM1=/dev/ttyUSB5"))) << lines(s);
        for (const QString &line : s.dropped) {
            EXPECT_TRUE(line.contains(QString::fromUtf8(c.why))) << line.toStdString();
            EXPECT_TRUE(line.contains(QStringLiteral("исправить: "))) << line.toStdString();
            EXPECT_FALSE(line.contains(QStringLiteral("password"))) << line.toStdString();
        }
    }
    if (!root)
        std::printf("[ note ] not root: %d of %zu owner cases ran (the others need chown)\n", ran,
                    std::size(cases));
}

// Whatever stands in a file's place that is not a file (a FIFO, a device) is not read, and not
// waited for: a FIFO would otherwise hold the power-down until the watchdog ended it.
TEST(HookSettings, NoFifoOrDeviceIsRead)
{
    Folder folder;
    QFile::remove(folder.file("server.ini"));
    QFile::remove(folder.file("lastport.ini"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.file("server.ini")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), folder.file("lastport.ini")));
    const HookSettings s = readHookSettings(folder.work);
    EXPECT_EQ(s.flag, QStringLiteral("/etc/killpower"));
    EXPECT_FALSE(s.lastPort.has_value());
    EXPECT_EQ(s.ports.devicePath(0), QStringLiteral("/dev/ttyUSB5")) << "the ordinary file still counts";
    ASSERT_EQ(s.dropped.size(), 2) << lines(s);
    for (const QString &line : s.dropped)
        EXPECT_TRUE(line.contains(QStringLiteral("не является обычным файлом"))) << line.toStdString();
}

// server.ini's [shutdown] section as an administrator writes it; the servers' sections are
// not the hook's business.
TEST(HookSettings, TheShutdownSectionsFlag)
{
    struct Case
    {
        const char *text;
        const char *flag;
        const char *dropped; // the one line's telling part, or nothing
    };
    const Case cases[] = {
        {"[shutdown]\nflag = /run/nut/killpower\n", "/run/nut/killpower", nullptr},
        {"[Shutdown]\r\nFLAG=/run/nut/killpower ; upsmon's\r\n", "/run/nut/killpower", nullptr},
        {"\xEF\xBB\xBF[shutdown]\nflag = \"/run/a b/kill#power\"\n", "/run/a b/kill#power", nullptr},
        {"[nut]\nflag = /run/nut/killpower\n", "/etc/killpower", nullptr},
        {"[shutdown]\nflag = /run/x\n[nut]\nflag = /run/y\n", "/run/x", nullptr},
        {"[shutdown]\nflag = killpower\n", "/etc/killpower", "нужен полный путь"},
        {"[shutdown]\nflag = \"/run/nut/killpower\n", "/etc/killpower", "неверная строка"},
        {"[shutdown]\nflag = /run/x\ndelay = 5\n", "/run/x",
         "delay = 5 не используется: такой настройки нет"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Folder folder;
        folder.write("server.ini", c.text);
        const HookSettings s = readHookSettings(folder.work);
        EXPECT_EQ(s.flag, QString::fromUtf8(c.flag));
        if (!c.dropped) {
            EXPECT_TRUE(s.dropped.isEmpty()) << lines(s);
        } else {
            ASSERT_EQ(s.dropped.size(), 1) << lines(s);
            EXPECT_TRUE(s.dropped[0].contains(QString::fromUtf8(c.dropped))) << lines(s);
            EXPECT_TRUE(s.dropped[0].startsWith(QStringLiteral("server.ini, строка "))) << lines(s);
        }
    }
}

} // namespace
