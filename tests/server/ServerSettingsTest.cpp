// server.ini as users write it: whole-line comments, values that hold ";" and "#" or quotes,
// and the owner, mode and folder checks that decide whether its servers may start.
#include "server/ServerSettings.h"

#include "NutFixture.h"
#include "server/NutProtocol.h"
#include "support/AsOtherUser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrel;

namespace {

// The usual number of the user nobody on Linux. chown takes the number itself, so no account has
// to be looked up.
constexpr uid_t kNobody = 65534;

// The one user's password in a file that holds `passwordLine` in its [user] section.
QString passwordOf(const QByteArray &passwordLine, QStringList *problems = nullptr)
{
    // The line goes in as it stands, so a test controls each blank, quote and backslash the parser
    // sees.
    const ServerSettings s = parseServerSettings("[user monuser]\n" + passwordLine + "\n");
    if (problems)
        *problems = s.problems;
    // A null pointer means the parser dropped the user. The marker text returned then cannot be
    // confused with an empty password.
    const ServerUser *u = s.user(QStringLiteral("monuser"));
    return u ? u->password : QStringLiteral("<no user>");
}

// An unquoted password runs to the end of the line with the blanks around it dropped, and ";" or
// "#" inside it are ordinary characters. A quoted one ends at its closing quote, after which
// blanks or a comment may follow.
TEST(ServerIni, ValuesKeepSemicolonsAndHashesAndMayBeQuoted)
{
    const struct
    {
        const char *line;
        const char *password; // "<no user>": refused, the user is left out
    } cases[] = {
        {"password = ab#cdef", "ab#cdef"},
        {"password = ab;cd ; not a comment", "ab;cd ; not a comment"},
        {"password=#start", "#start"},
        {"password = ;", ";"},
        {"password = \"  blanks ; # kept  \"", "  blanks ; # kept  "},
        {R"(password = "say \"hi\" \\ ok")", R"(say "hi" \ ok)"},
        {R"(password = "a\b")", R"(a\b)"}, // a backslash before anything else stays
        {"password = \"x\" ; a comment after the quote", "x"},
        {"password = \"x\"   ", "x"},
        {"password = \"x\" y", "<no user>"},   // more than a comment after the quote
        {"password = \"open", "<no user>"},    // a quote left open
        {"password = \"\"", "<no user>"},      // empty
        {"password =   ", "<no user>"},        // empty
        {"password = пароль№1", "пароль№1"},   // UTF-8
        {"password = tab\there", "tab\there"}, // a tab inside stays
    };
    for (const auto &c : cases) {
        QStringList problems;
        EXPECT_EQ(passwordOf(c.line, &problems), QString::fromUtf8(c.password)) << c.line;
        // The expected password doubles as the verdict: a message must exist for the refused lines
        // and for no others.
        const bool refused = QByteArray(c.password) == "<no user>";
        EXPECT_EQ(problems.isEmpty(), !refused) << c.line << ": " << problems.join('|').toStdString();
        // The two fragments come from the malformed lines themselves, so a message that echoed the
        // rejected text would be caught.
        for (const QString &p : problems)
            EXPECT_FALSE(p.contains(QStringLiteral("open")) || p.contains(QStringLiteral("x\"")))
                << "a message never quotes a password: " << p.toStdString();
    }
}

// Mixes what editors leave behind in one file: a byte order mark, indented comments, tabs and
// Windows line ends.
TEST(ServerIni, CommentsAreWholeLinesAndOldStyleCommentsAfterPlainValuesStillRead)
{
    // The byte order mark must be skipped for the first line to count as a comment. Plain values
    // lose their trailing comment, so "bench # the name" gives bench, while the password s3#cr;et
    // keeps both signs and loses just the carriage return.
    const ServerSettings s = parseServerSettings("\xEF\xBB\xBF; written by hand\n"
                                                 "   # indented comment\n"
                                                 "[nut] ; the server\n"
                                                 "listen = 127.0.0.1:3493   ; off while absent\n"
                                                 "ups = bench # the name\n"
                                                 "\t;password = not-a-key\n"
                                                 "[user monuser]\r\n"
                                                 "password = s3#cr;et\r\n"
                                                 "primary = true ; may FSD\r\n"
                                                 "[metrics]\n"
                                                 "listen = \"[::1]:9099\"\n");
    EXPECT_TRUE(s.problems.isEmpty()) << s.problems.join('\n').toStdString();
    // Stops the test when the address is absent, since the lines below dereference the optional.
    ASSERT_TRUE(s.nutListen);
    EXPECT_EQ(s.nutListen->host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(s.nutListen->port, 3493);
    EXPECT_EQ(s.upsName, QStringLiteral("bench"));
    ASSERT_EQ(s.users.size(), 1u);
    EXPECT_EQ(s.users[0].password, QStringLiteral("s3#cr;et"));
    EXPECT_TRUE(s.users[0].primary);
    ASSERT_TRUE(s.metricsListen);
    EXPECT_EQ(s.metricsListen->host, QStringLiteral("::1"));

    // A section header followed by more than a comment is no header.
    const ServerSettings bad = parseServerSettings("[nut] listen = 127.0.0.1:3493\nlisten = 127.0.0.1:1\n");
    // As the first line opens no section, the listen line after it does not belong to [nut] and
    // the server stays without an address. The whole file yields one message, not one for each
    // line.
    EXPECT_FALSE(bad.nutListen);
    EXPECT_EQ(bad.problems.size(), 1) << bad.problems.join('\n').toStdString();
}

// The host comes back without its brackets and the port as a number from 1 to 65535. Anything that
// does not fit gives an empty optional, not a partly filled address.
TEST(ServerIni, ListenAddressesReadHostAndPort)
{
    // Blanks around the whole address are dropped, but one inside the host is refused. The port
    // must be digits alone, so "+80" and "80x" fail, and 0 and 65536 sit just outside the range on
    // either side.
    const struct
    {
        const char *text;
        const char *host; // nullptr: not an address
        quint16 port;
    } cases[] = {
        {"127.0.0.1:3493", "127.0.0.1", 3493},
        {"0.0.0.0:3493", "0.0.0.0", 3493},
        {"[::1]:3493", "::1", 3493},
        {"[::]:9099", "::", 9099},
        {"[fe80::1%eth0]:3493", "fe80::1%eth0", 3493},
        {"  localhost:65535 ", "localhost", 65535},
        {"::1:3493", nullptr, 0},         // IPv6 without its brackets
        {"[::1]", nullptr, 0},            // no port
        {"[::1]3493", nullptr, 0},        // no colon after the bracket
        {"[127.0.0.1]:3493", nullptr, 0}, // brackets hold IPv6 only
        {"[]:3493", nullptr, 0},
        {"]]127.0.0.1:3493", nullptr, 0}, // stray brackets
        {"[[::1]:3493", nullptr, 0},
        {"local host:3493", nullptr, 0},
        {"127.0.0.1", nullptr, 0},
        {":3493", nullptr, 0},
        {"127.0.0.1:0", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:+80", nullptr, 0},
        {"127.0.0.1:80x", nullptr, 0},
    };
    for (const auto &c : cases) {
        const std::optional<ListenAddress> a = parseListenAddress(QString::fromLatin1(c.text));
        // Compared first and with an assertion, so host and port are looked at just when an
        // address was both expected and found.
        ASSERT_EQ(a.has_value(), c.host != nullptr) << c.text;
        if (a) {
            EXPECT_EQ(a->host, QString::fromLatin1(c.host)) << c.text;
            EXPECT_EQ(a->port, c.port) << c.text;
        }
    }
}

// A user without a password is left out at once, with a message; an empty PASSWORD never logs
// in under that name.
TEST(ServerIni, AUserWithoutAPasswordCannotLogIn)
{
    // Three ways to have no password: no such line at all, a key without a value, and an empty
    // pair of quotes.
    for (const char *passwordLine : {"", "password =", "password = \"\""}) {
        // The user ghost is marked primary, so a parser that kept it would give it rights. The
        // second user has a valid password, which is tried below under ghost's name.
        const ServerSettings settings =
            parseServerSettings(QByteArray("[nut]\nlisten = 127.0.0.1:3493\n[user ghost]\n") + passwordLine +
                                "\nprimary = true\n[user monuser]\npassword = pw\n");
        EXPECT_EQ(settings.user(QStringLiteral("ghost")), nullptr) << passwordLine;
        ASSERT_NE(settings.user(QStringLiteral("monuser")), nullptr);
        // filter keeps the messages that mention ghost, so this asks for exactly one about that
        // user whichever way the password is absent.
        EXPECT_EQ(settings.problems.filter(QStringLiteral("ghost")).size(), 1)
            << passwordLine << ": " << settings.problems.join('\n').toStdString();

        UnitSnapshot unit;
        test::fillConnectedUnit(unit);
        for (const char *password : {"PASSWORD \"\"", "PASSWORD pw"}) {
            // A session remembers the name and password it was given, so each attempt starts with
            // a new one.
            NutSession session;
            const NutContext context{unit, settings, false, {}, "9.9"};
            // USERNAME and PASSWORD are accepted without saying whether such a user exists. The
            // decision comes with the first command that needs a login.
            EXPECT_EQ(nutAnswer("USERNAME ghost", session, context).text, "OK\n");
            EXPECT_EQ(nutAnswer(password, session, context).text, "OK\n");
            const NutReply login = nutAnswer("LOGIN kestrel", session, context);
            EXPECT_EQ(login.text, "ERR ACCESS-DENIED\n") << passwordLine << " / " << password;
            EXPECT_FALSE(session.loggedIn);
            // PRIMARY is refused as well, although the file says "primary = true" for ghost: the
            // right went away together with the user.
            EXPECT_EQ(nutAnswer("PRIMARY kestrel", session, context).text, "ERR ACCESS-DENIED\n");
        }
    }
}

// The owner, mode and folder checks, on real files.
class ServerIniFile : public ::testing::Test
{
protected:
    // The file lives in a subfolder of the temporary directory, so a test can change that folder's
    // mode and owner and leave the directory above it alone.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        folder = root.filePath(QStringLiteral("work"));
        ASSERT_TRUE(QDir().mkpath(folder));
        path = QDir(folder).filePath(QStringLiteral("server.ini"));
    }

    // Creates the file anew with the given modes. Callers that need another owner must chown after
    // this, because the new file belongs to the user running the test.
    void write(const QByteArray &text, mode_t mode, mode_t folderMode = 0700)
    {
        // A file left by the case before may be read-only or belong to someone else. Removing it
        // avoids opening it for writing and resets its owner.
        QFile::remove(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        // The mode is set by chmod and not at creation, where the umask would clear bits: with a
        // umask of 022, a wanted 0666 would become 0644.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), folderMode), 0);
    }

    // Uses the effective user id, the one the system checks when a file is to be given away.
    static bool asRoot() { return ::geteuid() == 0; }

    // Removes the whole tree when the fixture is destroyed, so each test has a directory of its
    // own.
    QTemporaryDir root;
    QString folder;
    QString path;
};

// Sets up both servers and one user with a password, so a case can show which of the two is held
// back. The password is also the text that messages are searched for.
const QByteArray kBoth = "[nut]\nlisten = 127.0.0.1:3493\n[user monuser]\npassword = hunter2\n"
                         "primary = true\n[metrics]\nlisten = 127.0.0.1:9099\n";

// Reading by others costs the NUT server alone, whose users have passwords in the file. Writing by
// others, a folder open to others or a foreign owner costs both servers.
TEST_F(ServerIniFile, OwnerModeAndFolderDecideWhichServersMayStart)
{
    // With 0640 the group can read, so NUT stays off and metrics may start; with 0620 the group
    // can write, and both stay off. A folder with 0770 passes but 0777 does not, and the sticky
    // bit makes no difference.
    const struct
    {
        const char *what;
        mode_t mode;
        mode_t folderMode;
        bool otherOwner; // the file belongs to the user nobody (needs root)
        bool nut;
        bool metrics;
        const char *mend; // the command the one problem names; nullptr: no problem
    } cases[] = {
        {"mine, 600", 0600, 0700, false, true, true, nullptr},
        {"mine, 400", 0400, 0700, false, true, true, nullptr},
        {"mine, 600, folder 755", 0600, 0755, false, true, true, nullptr},
        {"mine, 600, folder writable by its group", 0600, 0770, false, true, true, nullptr},
        {"group may read", 0640, 0700, false, false, true, "chmod 600"},
        {"others may read", 0604, 0700, false, false, true, "chmod 600"},
        {"group may write", 0620, 0700, false, false, false, "chmod 600"},
        {"others may write", 0602, 0700, false, false, false, "chmod 600"},
        {"group may read and write", 0660, 0700, false, false, false, "chmod 600"},
        {"folder writable by others", 0600, 0777, false, false, false, "chmod o-w"},
        {"folder writable by others, sticky", 0600, 01777, false, false, false, "chmod o-w"},
        {"another user's", 0600, 0700, true, false, false, "chown"},
    };
    for (const auto &c : cases) {
        if (c.otherOwner && !asRoot())
            continue; // only root can give a file away
        write(kBoth, c.mode, c.folderMode);
        if (c.otherOwner) {
            // A group of -1 tells chown to leave the group as it is, so the owner is the one thing
            // that changes.
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kNobody, static_cast<gid_t>(-1)), 0);
        }
        const ServerSettings s = readServerSettings(path);
        EXPECT_EQ(s.nutListen.has_value(), c.nut) << c.what;
        EXPECT_EQ(s.metricsListen.has_value(), c.metrics) << c.what;
        if (c.mend) {
            // Must hold before problems[0] is read. Each failing case breaks one check and so gets
            // one message.
            ASSERT_EQ(s.problems.size(), 1) << c.what << ": " << s.problems.join('\n').toStdString();
            EXPECT_TRUE(s.problems[0].contains(QString::fromLatin1(c.mend))) << s.problems[0].toStdString();
            // The path has to be absolute, so that the command works from whatever folder the
            // reader is in.
            EXPECT_TRUE(s.problems[0].contains(QDir(folder).absolutePath()))
                << "the command names the place: " << s.problems[0].toStdString();
        } else {
            EXPECT_TRUE(s.problems.isEmpty()) << c.what << ": " << s.problems.join('\n').toStdString();
        }
        for (const QString &p : s.problems)
            EXPECT_FALSE(p.contains(QLatin1String("hunter2")));
        // Carries the verdict through to the server: with no listen address in the settings,
        // start() returns false.
        if (!c.nut) {
            UnitState unit;
            NutServer server(unit, s, nullptr, nullptr);
            EXPECT_FALSE(server.start()) << c.what;
        }
    }
}

// Several checks failing make still one message, naming each and its command.
TEST_F(ServerIniFile, SeveralFailedChecksMakeOneMessage)
{
    // Breaks two checks at once, the file's mode and the folder's.
    write(kBoth, 0666, 0777);
    const ServerSettings s = readServerSettings(path);
    ASSERT_EQ(s.problems.size(), 1) << s.problems.join('\n').toStdString();
    EXPECT_TRUE(s.problems[0].contains(QStringLiteral("chmod 600")));
    EXPECT_TRUE(s.problems[0].contains(QStringLiteral("chmod o-w")));
    EXPECT_FALSE(s.nutListen || s.metricsListen);
}

// As an ordinary user: a file of its own passes, and so does root's (a folder the service's
// user cannot write, a file only root may change), while one of root's that others may read
// keeps the NUT server off.
TEST_F(ServerIniFile, TheUserKestrelRunsAsOrRootMayOwnIt)
{
    // Changing owners and running the reader under another user id both need root.
    if (!asRoot())
        GTEST_SKIP() << "needs root to run a reader as another user";
    // QTemporaryDir makes its directory for the owner alone. Without this the child, as another
    // user, could not reach the file, whatever the file's own mode.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    // Names no user and so holds no password, which is why a mode of 644 is no problem for it.
    const QByteArray metricsOnly = "[metrics]\nlisten = 127.0.0.1:9099\n";
    const struct
    {
        const char *what;
        // A reference, so the texts must outlive the table; kBoth and metricsOnly both do.
        const QByteArray &text;
        mode_t mode;
        bool nobodyOwns;
        const char *expected; // nut/metrics/problems as the child saw them
    } cases[] = {
        {"its own, 600", kBoth, 0600, true, "nut metrics 0"},
        {"root's, 644, metrics only", metricsOnly, 0644, false, "- metrics 0"},
        {"root's, 644, with users", kBoth, 0644, false, "- metrics 1"},
    };
    // The two files of mode 644 differ in their text alone. With metricsOnly there is no problem,
    // while with kBoth others could read a password, so NUT stays off with one message and metrics
    // still runs.
    for (const auto &c : cases) {
        write(c.text, c.mode, 0755);
        if (c.nobodyOwns) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kNobody, kNobody), 0);
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
        } else {
            // The folder is kept between cases and belongs to nobody after the first one, so it
            // has to be given back to root. The file needs no such step, since write() creates it
            // again as root.
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 0, 0), 0);
        }
        // The reading happens in a child process, so the settings come back as a short text, such
        // as "nut metrics 0" for both servers and no problems.
        const ChildRun run = runAsOrdinaryUser([&] {
            const ServerSettings s = readServerSettings(path);
            return QByteArray(s.nutListen ? "nut" : "-") + ' ' + (s.metricsListen ? "metrics" : "-") + ' ' +
                   QByteArray::number(s.problems.size());
        });
        // Separates a child that could not be run from one that ran and read something unexpected.
        ASSERT_TRUE(run.ran) << run.problem.toStdString();
        EXPECT_EQ(run.output, QByteArray(c.expected)) << c.what;
    }
}

} // namespace

// One file with five users, each standing for a different way of granting rights, and a table of
// what each may do.
TEST(ServerIni, RightsNameCommandsAndActionsAndAnOlderFileKeepsItsFsd)
{
    // The lists are separated by commas with or without blanks around them. The user old has no
    // actions line and gets its shutdown right from primary, while typo names one known action and
    // one unknown, and keeps the known one.
    const ServerSettings s =
        parseServerSettings("[nut]\npower_commands = yes\nmfr = \"Acme; Ltd\"\n"
                            "[user admin]\npassword = a\ninstcmds = all\nactions = set, FSD\n"
                            "[user tester]\npassword = t\n"
                            "instcmds = test.panel.start , test.battery.start\n"
                            "[user old]\npassword = o\nprimary = true\n"
                            "[user reader]\npassword = r\n"
                            "[user typo]\npassword = y\nactions = set, reboot\n");
    ASSERT_EQ(s.users.size(), 5u);
    EXPECT_TRUE(s.powerCommands);
    EXPECT_EQ(s.manufacturer, QStringLiteral("Acme; Ltd"));
    struct Case
    {
        const char *user;
        bool battery, panel, calibrate, set, fsd;
    };
    const Case cases[] = {{"admin", true, true, true, true, true},
                          {"tester", true, true, false, false, false},
                          {"old", false, false, false, false, true}, // primary still may FSD
                          {"reader", false, false, false, false, false},
                          {"typo", false, false, false, true, false}};
    // calibrate.start tells the two kinds of command right apart: "all" covers it for admin, but
    // it is not on tester's list.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        const ServerUser *u = s.user(QString::fromUtf8(c.user));
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->mayRun(u"test.battery.start"), c.battery);
        EXPECT_EQ(u->mayRun(u"test.panel.start"), c.panel);
        EXPECT_EQ(u->mayRun(u"calibrate.start"), c.calibrate);
        EXPECT_EQ(u->maySet, c.set);
        // True for admin through the FSD action and for old through primary, two separate ways to
        // the same right.
        EXPECT_EQ(u->mayForceShutdown(), c.fsd);
    }
    // The unknown action is said, once.
    EXPECT_EQ(s.problems.size(), 1) << s.problems.join('\n').toStdString();
    // Needs a second file, because the one above switches power commands on.
    EXPECT_FALSE(parseServerSettings("[nut]\nlisten = 127.0.0.1:1\n").powerCommands) << "off by default";
}
namespace {

// A value that is refused leaves the default of 1024 in place and adds a message, so a mistake
// here does not stop the rest of the file from being read.
TEST(ServerIni, MaxClientsIsReadWithinItsBounds)
{
    // An absent key gives 1024 silently. Zero, a negative number, a word and 10001 give the same
    // 1024 but with a problem, so the flag is what tells the two apart. A comment after the number
    // is dropped, as with other plain values.
    const struct
    {
        const char *written;
        int clients;
        bool problem;
    } cases[] = {
        {"", 1024, false},
        {"max_clients = 40", 40, false},
        {"max_clients = 40 ; rack", 40, false},
        {"max_clients = 0", 1024, true},
        {"max_clients = -5", 1024, true},
        {"max_clients = lots", 1024, true},
        {"max_clients = 10001", 1024, true},
    };
    for (const auto &c : cases) {
        const ServerSettings s =
            parseServerSettings(QByteArray("[nut]\nlisten = 127.0.0.1:3493\n") + c.written + '\n');
        EXPECT_EQ(s.nutMaxClients, c.clients) << c.written;
        // Turns the list into a yes or no, as the table says whether there is a message and not
        // how many.
        EXPECT_EQ(!s.problems.isEmpty(), c.problem) << c.written;
    }
}

} // namespace
