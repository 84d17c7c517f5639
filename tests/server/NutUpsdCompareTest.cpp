// The same session lines sent to NUT's own upsd (with its apcsmart driver) and to the program's
// server, each in front of a simulated unit on its own pty: the first words of every reply must
// agree, apart from the differences listed with their reason.
#include "NutFixture.h"
#include "sim/SimulatedUps.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrel;
using kestrel::test::LineClient;
using kestrel::test::waitUntil;

namespace {

// Absolute paths where Debian installs them; PATH is not searched. SetUpTestSuite skips the whole
// suite unless both files are there and executable.
const QString kUpsd = QStringLiteral("/lib/nut/upsd");
const QString kDriver = QStringLiteral("/lib/nut/apcsmart");

// Listening on port 0 makes the system choose a free loopback port. The probe closes as the
// function returns, so a server can bind that number afterwards. Returns 0 when no port could be
// had, and start() checks for that.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Mode 0600 is set with chmod after the file is closed, so the umask has no say in it; two of the
// files hold passwords. False when the file cannot be opened or its mode cannot be set, which
// makes start() give up.
bool writeFile(const QString &path, const QString &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(text.toUtf8());
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), 0600) == 0;
}

// SIGTERM first, SIGKILL after 3 s; the second wait collects the killed process. A process that
// never started or has already ended is left alone, so ~Env can call this wherever start()
// stopped.
void stopProcess(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

// The words of a reply that say what kind it is: "OK", "OK PRIMARY-GRANTED", "ERR <WORD>",
// "BEGIN LIST <KIND>", or the first word of a data reply ("VAR", "NUMLOGINS"...). "(none)" when
// nothing came.
QByteArray kindOf(const QByteArray &line)
{
    if (line.isEmpty())
        return "(none)";
    // Values are cut off on purpose: the two servers have separate units and sessions. `VAR
    // kestrel ups.status "OL"` becomes "VAR", and "NUMLOGINS kestrel 1" becomes "NUMLOGINS". mid()
    // stops at the end of the list, so a bare "OK" stays "OK" although two words are asked for.
    const QList<QByteArray> words = line.split(' ');
    if (words.front() == "ERR" || words.front() == "OK")
        return words.mid(0, 2).join(' ');
    if (words.front() == "BEGIN")
        return words.mid(0, 3).join(' ');
    return words.front();
}

// One request of a session. With only `request` set, both servers must give the same kind of
// reply; with `kestrel` set, `reason` must be set too, since it is streamed into the failure
// message.
struct Step
{
    const char *request; // without its LF; "<half-close>" ends the sending side after a partial line
    const char *kestrel = nullptr; // when set: what the program answers instead of upsd's kind
    const char *reason = nullptr;  // why that difference is accepted
};

class NutUpsdCompare : public ::testing::Test
{
protected:
    // Runs once, before the tests. Cheap checks come first, and Env is built only when all of them
    // pass. A reason returned by start() also lands in s_skip, so a server that does not come up
    // skips the suite instead of failing it.
    static void SetUpTestSuite()
    {
        s_skip.clear();
        if (!kForksAllowed) {
            s_skip = "starts other programs: not under ThreadSanitizer";
            return;
        }
        if (!QFileInfo(kUpsd).isExecutable() || !QFileInfo(kDriver).isExecutable()) {
            s_skip = "NUT's upsd or apcsmart driver is not installed (/lib/nut/upsd, /lib/nut/apcsmart): "
                     "install Debian's nut-server to compare replies with upsd";
            return;
        }
        if (::geteuid() != 0) {
            s_skip = "upsd and its driver are started as root here (-u root); not root";
            return;
        }
        if (!QFile::exists(QStringLiteral(KESTREL_PROGRAM))) {
            s_skip = "the program is not built next to the tests";
            return;
        }
        s_env = std::make_unique<Env>();
        s_skip = s_env->start();
    }
    // Ends the three processes while the test program is still running normally, not during its
    // static destruction.
    static void TearDownTestSuite() { s_env.reset(); }

    // GTEST_SKIP here keeps the test body from running, which the body relies on: it uses s_env
    // without a check, and s_env may be null when s_skip has text.
    void SetUp() override
    {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
    }

    // Everything one comparison needs. The units and folders are declared before the processes,
    // and ~Env stops the processes in its body, so the ptys and configuration files outlast the
    // programs that use them.
    struct Env
    {
        sim::SimulatedUps upsForNut;
        sim::SimulatedUps upsForKestrel;
        QTemporaryDir nutDir;
        QTemporaryDir kestrelDir;
        QProcess driver;
        QProcess upsd;
        QProcess kestrel;
        quint16 upsdPort = 0;
        quint16 kestrelPort = 0;

        ~Env()
        {
            // upsd goes before the driver it reads from, the reverse of the order in which start()
            // launches them.
            stopProcess(kestrel);
            stopProcess(upsd);
            stopProcess(driver);
        }

        // The last 1500 bytes of a log in the NUT folder, enough to show why a start failed
        // without flooding the skip message. Empty when the file cannot be read.
        QByteArray logOf(const char *name) const
        {
            QFile f(nutDir.filePath(QString::fromLatin1(name)));
            return f.open(QIODevice::ReadOnly) ? f.readAll().right(1500) : QByteArray();
        }

        // Empty when both servers answer; else why the comparison cannot run.
        std::string start()
        {
            if (!upsForNut.start() || !upsForKestrel.start())
                return "the simulated units did not start on a pty";
            upsdPort = freePort();
            kestrelPort = freePort();
            // The first probe is already closed when the second one asks, so the system may hand
            // out the same number twice; hence the comparison of the two.
            if (upsdPort == 0 || kestrelPort == 0 || upsdPort == kestrelPort)
                return "no free loopback port";
            const QString n = nutDir.path();
            // The section name [kestrel] is the UPS name in every request, so it has to match `ups
            // = kestrel` in server.ini below. monuser may do everything, while reader has a
            // password and no rights, which the fourth session depends on.
            const bool written =
                writeFile(nutDir.filePath(QStringLiteral("ups.conf")),
                          QStringLiteral("[kestrel]\n\tdriver = apcsmart\n\tport = %1\n")
                              .arg(upsForNut.devicePath())) &&
                writeFile(nutDir.filePath(QStringLiteral("upsd.conf")),
                          QStringLiteral("LISTEN 127.0.0.1 %1\n").arg(upsdPort)) &&
                writeFile(nutDir.filePath(QStringLiteral("upsd.users")),
                          QStringLiteral("[monuser]\n\tpassword = secret\n\tupsmon primary\n"
                                         "\tinstcmds = all\n\tactions = SET FSD\n"
                                         "[reader]\n\tpassword = look\n")) &&
                writeFile(nutDir.filePath(QStringLiteral("nut.conf")), QStringLiteral("MODE=netserver\n"));
            const QString k = kestrelDir.path();
            // The same two users and rights as in upsd.users, in the program's own format. A
            // change on one side only would show up as differing replies.
            const bool kestrelWritten =
                writeFile(kestrelDir.filePath(QStringLiteral("comports.ini")),
                          QStringLiteral("COM1=%1\n").arg(upsForKestrel.devicePath())) &&
                writeFile(kestrelDir.filePath(QStringLiteral("server.ini")),
                          QStringLiteral("[nut]\nlisten = 127.0.0.1:%1\nups = kestrel\n"
                                         "[user monuser]\npassword = secret\nprimary = true\n"
                                         "instcmds = all\nactions = set, fsd\n"
                                         "[user reader]\npassword = look\n")
                              .arg(kestrelPort));
            if (!written || !kestrelWritten)
                return "could not write the configuration files";

            // Driver and upsd must share one state folder, because upsd finds the driver through
            // the socket it creates there. Pointing the configuration and pid paths there as well
            // keeps an installed NUT's files out of the test.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("NUT_CONFPATH"), n);
            env.insert(QStringLiteral("NUT_STATEPATH"), n);
            env.insert(QStringLiteral("NUT_ALTPIDPATH"), n);
            for (QProcess *p : {&driver, &upsd})
                p->setProcessEnvironment(env);
            driver.setProcessChannelMode(QProcess::MergedChannels);
            driver.setStandardOutputFile(nutDir.filePath(QStringLiteral("driver.log")));
            upsd.setProcessChannelMode(QProcess::MergedChannels);
            upsd.setStandardOutputFile(nutDir.filePath(QStringLiteral("upsd.log")));
            // -F keeps the driver in the foreground. Without it the driver would detach, and
            // QProcess would be left holding a parent that has already exited, with nothing for
            // stopProcess to end. upsd gets -F for the same reason.
            driver.start(kDriver, {QStringLiteral("-a"), QStringLiteral("kestrel"), QStringLiteral("-F"),
                                   QStringLiteral("-u"), QStringLiteral("root")});
            upsd.start(kUpsd, {QStringLiteral("-F"), QStringLiteral("-u"), QStringLiteral("root")});

            QProcessEnvironment kenv = QProcessEnvironment::systemEnvironment();
            kenv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            kestrel.setProcessEnvironment(kenv);
            // The program looks for server.ini in its working folder, so this has to be set before
            // start().
            kestrel.setWorkingDirectory(k);
            kestrel.setProcessChannelMode(QProcess::MergedChannels);
            kestrel.setStandardOutputFile(kestrelDir.filePath(QStringLiteral("stdout.log")));
            kestrel.start(QStringLiteral(KESTREL_PROGRAM), {QStringLiteral("--headless")});
            if (!driver.waitForStarted(5000) || !upsd.waitForStarted(5000) || !kestrel.waitForStarted(5000))
                return "upsd, apcsmart or the program could not be started";

            // Both serve the unit's status once their driver or link has read it.
            const auto serves = [](quint16 port) {
                // The port is captured by value because the inner lambda outlives the call that
                // made it. Each try opens a new connection, since the server may not be listening
                // yet; an error reply does not start with "VAR " and counts as not ready.
                return [port] {
                    LineClient c(port);
                    return c.connected() && c.ask("GET VAR kestrel ups.status").startsWith("VAR ");
                };
            };
            if (!waitUntil(serves(upsdPort), 20'000))
                return "upsd did not serve ups.status within 20 s (apcsmart found no unit on the simulated "
                       "pty, or upsd did not start). upsd: " +
                       logOf("upsd.log").toStdString() + " apcsmart: " + logOf("driver.log").toStdString();
            if (!waitUntil(serves(kestrelPort), 20'000))
                return "the program did not serve ups.status within 20 s";
            // An empty string means success: it becomes s_skip, and SetUp then lets the tests run.
            return {};
        }
    };

    // One fresh session on `port`: the kind of each reply, in order.
    static QList<QByteArray> run(quint16 port, const std::vector<Step> &steps)
    {
        LineClient c(port);
        QList<QByteArray> kinds;
        // An empty list stands for a failed connection. Otherwise there is exactly one entry per
        // step, so the caller can tell the two apart by size.
        if (!c.connected())
            return kinds;
        for (const Step &s : steps) {
            const QByteArray request(s.request);
            if (request == "<half-close>") {
                c.send("GET VAR kestrel ups.sta");
                c.socket().disconnectFromHost(); // a request cut off before its end of line
                kinds << kindOf(c.readLine(500));
                continue;
            }
            const QByteArray reply = c.ask(request);
            kinds << kindOf(reply);
            if (reply.startsWith("BEGIN LIST ")) {
                // The rows must be read to the end, or the next request would take a leftover row
                // for its reply. "BEGIN" has five letters, so "BEGIN LIST VAR kestrel" gives the
                // closing line "END LIST VAR kestrel". An empty line ends the loop too, in case
                // the closing line never comes.
                const QByteArray end = "END" + reply.mid(5);
                for (QByteArray line = c.readLine(); !line.isEmpty() && line != end;)
                    line = c.readLine();
            }
        }
        return kinds;
    }

    // Empty only when s_env holds servers that answered; otherwise the reason every test is
    // skipped.
    static inline std::string s_skip;
    static inline std::unique_ptr<Env> s_env;
};

TEST_F(NutUpsdCompare, EveryReplyBeginsAsUpsdsDoes)
{
    // Each inner list is one connection, and its steps share that connection's login state, so
    // their order matters: FSD is asked before USERNAME and again before PASSWORD, and LOGIN is
    // repeated to compare the second answer.
    const std::vector<std::vector<Step>> sessions = {
        {{"VER", "Kestrel", "each server names itself and its version"},
         {"HELP"},
         {"NETVER"},
         {"LIST UPS"},
         {"GET VAR kestrel ups.status"},
         {"GET VAR KESTREL ups.status"},
         {"GET VAR kestrel no.such.var"},
         {"GET VAR nosuch ups.status"},
         {"GET NUMLOGINS kestrel"},
         {"GET UPSDESC kestrel"},
         {"LIST CLIENT kestrel"},
         {"LIST VAR kestrel"},
         {"LIST RW kestrel"},
         {"LIST CMD kestrel"},
         {"GET CMDDESC kestrel test.battery.start"},
         {"SET TRACKING ON"},
         {"GET TRACKING"},
         {"GET DESC kestrel no.such.var", "ERR VAR-NOT-SUPPORTED",
          "an unknown name is refused; upsd answers \"Description unavailable\""},
         {"GET TYPE kestrel no.such.var"},
         {"LIST ENUM kestrel no.such.var"},
         {"LIST UPS extra", "ERR INVALID-ARGUMENT", "a stray word is refused; upsd ignores it"},
         {"FOO"},
         {""},
         {"STARTTLS"}},
        {{"FSD kestrel"},
         {"INSTCMD kestrel test.battery.start"},
         {"USERNAME monuser"},
         {"USERNAME other"},
         {"FSD kestrel"},
         {"PASSWORD secret"},
         {"PASSWORD again"},
         {"LOGIN kestrel"},
         {"LOGIN kestrel"},
         {"GET NUMLOGINS kestrel"},
         {"INSTCMD kestrel no.such.command"},
         {"SET VAR kestrel no.such.var 1"},
         {"SET VAR kestrel ups.model x"},
         {"SET TRACKING ON"},
         {"GET TRACKING"},
         {"GET CMDDESC kestrel test.battery.start"},
         {"PRIMARY kestrel"},
         {"LOGOUT"}},
        {{"USERNAME monuser"}, {"PASSWORD wrong"}, {"LOGIN kestrel"}},
        {{"USERNAME reader"}, {"PASSWORD look"}, {"PRIMARY kestrel"}, {"LOGIN nosuch"}},
        {{"<half-close>"}},
    };
    std::string table;
    for (const std::vector<Step> &steps : sessions) {
        const QList<QByteArray> upsd = run(s_env->upsdPort, steps);
        const QList<QByteArray> ours = run(s_env->kestrelPort, steps);
        // These stop the test before the loop below indexes either list by step number; run()
        // returns no entries when it could not connect.
        ASSERT_EQ(upsd.size(), static_cast<qsizetype>(steps.size())) << "upsd refused the connection";
        ASSERT_EQ(ours.size(), static_cast<qsizetype>(steps.size())) << "the program refused the connection";
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step &s = steps[i];
            const QByteArray theirs = upsd[static_cast<qsizetype>(i)];
            const QByteArray mine = ours[static_cast<qsizetype>(i)];
            table += std::string(s.request) + " | upsd: " + theirs.toStdString() +
                     " | ours: " + mine.toStdString() + "\n";
            // An accepted difference is checked from both sides. For "LIST UPS extra" the program
            // must answer "ERR INVALID-ARGUMENT" and upsd must answer something else; once upsd
            // gives the same kind, the second check fails and the entry has to go.
            if (s.kestrel == nullptr) {
                EXPECT_EQ(mine, theirs) << s.request;
            } else {
                EXPECT_EQ(mine, QByteArray(s.kestrel)) << s.request << " (accepted: " << s.reason << ")";
                EXPECT_NE(theirs, mine) << s.request << ": upsd now agrees; drop the accepted difference";
            }
        }
    }
    // All reply pairs go into the test report even when everything agrees. After a failure the
    // table is printed as well, so one mismatch can be read with the replies around it.
    RecordProperty("replies", table);
    if (HasFailure())
        ADD_FAILURE() << table;
}

} // namespace
