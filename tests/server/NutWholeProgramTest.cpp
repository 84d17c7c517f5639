// The program as a user starts it: server.ini in the working folder turns the server on, and
// NUT clients read the simulated unit's values from it.
#include "NutFixture.h"
#include "common/Cp1251.h"
#include "sim/SimulatedUps.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrel;
using kestrel::test::LineClient;
using kestrel::test::waitUntil;

namespace {

// A port free a moment ago (the program must be given a number).
quint16 freePort()
{
    // Port 0 lets the system choose. The probe closes on return, leaving the number for the
    // program to bind; 0 means that no port was found, and callers check for it.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// With the window, and without one.
class NutWholeProgram : public ::testing::TestWithParam<const char *>
{
};

// Runs once per parameter: "" starts the program with its window, "--headless" without. Both read
// values, set FSD and try a bad login; only the headless run goes on to reload server.ini. The
// steps build on each other, as the FSD set midway is still expected after the reload.
TEST_P(NutWholeProgram, ServerIniTurnsTheServerOnAndClientsReadTheUnit)
{
    if (!kForksAllowed)
        GTEST_SKIP() << "starts other programs: not under ThreadSanitizer (the plain and AddressSanitizer "
                        "runs cover it)";
    const QString binary = QStringLiteral(KESTREL_PROGRAM);
    if (!QFile::exists(binary))
        GTEST_SKIP() << "the program is not built next to the tests";
    sim::SimOptions o;
    o.replyDelayMs = 3;
    sim::SimulatedUps ups(o);
    ASSERT_TRUE(ups.start());
    // Set before the program starts, so its first reading already sees this value. It has to come
    // out unchanged as input.voltage.
    ups.setReply('L', "231.2");
    QTemporaryDir dir;
    QFile ports(dir.filePath(QStringLiteral("comports.ini")));
    ASSERT_TRUE(ports.open(QIODevice::WriteOnly));
    ports.write(QStringLiteral("COM1=%1\n").arg(ups.devicePath()).toUtf8());
    // Closing writes out the buffered text; the program is started only after both files are
    // complete.
    ports.close();
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    QFile ini(dir.filePath(QStringLiteral("server.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[nut]\nlisten = 127.0.0.1:%1\nups = bench\n[user monuser]\npassword = s3cret\n"
                             "primary = true\n")
                  .arg(port)
                  .toUtf8());
    ini.close();
    // The file holds monuser's password, so only its owner may read it, and the mode is set before
    // the program starts.
    ASSERT_EQ(::chmod(QFile::encodeName(ini.fileName()).constData(), 0600), 0);

    QProcess kestrel;
    kestrel.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    kestrel.setProcessEnvironment(env);
    QStringList arguments;
    // The window run gets no argument at all, not an empty one.
    if (*GetParam() != '\0')
        arguments << QString::fromLatin1(GetParam());
    kestrel.start(binary, arguments);
    ASSERT_TRUE(kestrel.waitForStarted(5000));
    // Ends the program on every way out of the test, including a failed ASSERT. It is declared
    // after the process, the folder and the unit, so it runs before they are destroyed. The
    // program gets 15 s to close by itself before it is killed.
    struct Stop
    {
        QProcess &p;
        ~Stop()
        {
            p.terminate();
            if (!p.waitForFinished(15'000))
                p.kill();
            p.waitForFinished(5000);
        }
    } stop{kestrel};

    std::unique_ptr<LineClient> client;
    ASSERT_TRUE(waitUntil(
        [&] {
            // A new client for each try, because connecting happens in the constructor. The one
            // that succeeds is kept and used to the end of the test without ever logging in, so
            // reading needs no user.
            client = std::make_unique<LineClient>(port);
            return client->connected();
        },
        20'000));
    // Searching first, then the unit's values once the poll has read them.
    QByteArray voltage;
    EXPECT_TRUE(waitUntil(
        [&] {
            voltage = client->ask("GET VAR bench input.voltage");
            return voltage.startsWith("VAR ");
        },
        40'000))
        << voltage.toStdString();
    EXPECT_EQ(voltage, "VAR bench input.voltage \"231.2\"");
    EXPECT_TRUE(waitUntil(
        [&] { return client->ask("GET VAR bench ups.status") == "VAR bench ups.status \"OL\""; }, 20'000));
    EXPECT_TRUE(client->ask("GET UPSDESC bench").endsWith(" on COM1\""));
    // The unit's own model and firmware replies, read beside the poll list for the server.
    EXPECT_TRUE(waitUntil(
        [&] { return client->ask("GET VAR bench ups.firmware") == "VAR bench ups.firmware \"50.9.D\""; },
        20'000));
    // The UPS name is matched without regard to case, and the reply repeats it as the client wrote
    // it: BENCH, not bench.
    EXPECT_TRUE(waitUntil(
        [&] { return client->ask("GET VAR BENCH ups.model") == "VAR BENCH ups.model \"SMART-UPS 700\""; },
        10'000))
        << client->ask("GET VAR BENCH ups.model").toStdString();

    const QString upsc = QStandardPaths::findExecutable(QStringLiteral("upsc"));
    // Without upsc on the PATH this part is passed over and the rest of the test still runs.
    if (!upsc.isEmpty()) {
        QProcess reader;
        reader.start(upsc,
                     {QStringLiteral("bench@127.0.0.1:%1").arg(port), QStringLiteral("output.voltage")});
        ASSERT_TRUE(reader.waitForFinished(20'000));
        EXPECT_EQ(reader.readAllStandardOutput().trimmed(), "229.4");
    }

    // FSD from the primary user: kept and written to the message log once.
    LineClient primary(port);
    EXPECT_EQ(primary.ask("USERNAME monuser"), "OK");
    EXPECT_EQ(primary.ask("PASSWORD s3cret"), "OK");
    // monuser has `primary = true` and no `actions` line, and that is enough for FSD. The flag
    // belongs to the unit, not to the session: the next line sees it through the other connection,
    // in front of "OL".
    EXPECT_EQ(primary.ask("FSD bench"), "OK FSD-SET");
    EXPECT_EQ(client->ask("GET VAR bench ups.status"), "VAR bench ups.status \"FSD OL\"");
    // Reads the whole file again on each call, so waitUntil sees new lines. A file that does not
    // exist yet gives an empty string and simply means another try.
    const auto log = [&] {
        QFile f(dir.filePath(QStringLiteral("report.txt")));
        return f.open(QIODevice::ReadOnly) ? fromCp1251(f.readAll()) : QString();
    };
    EXPECT_TRUE(waitUntil([&] { return log().contains(QLatin1String("FSD")); }, 10'000))
        << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("127.0.0.1:%1").arg(port))) << log().toStdString();
    // A password must never reach the message log, whether it was right, as here, or wrong, as in
    // the failed login below.
    EXPECT_FALSE(log().contains(QLatin1String("s3cret")));

    // A failed login: one line in the list and report.txt with the address and the user name.
    LineClient intruder(port);
    // USERNAME and PASSWORD get "OK" even for a user server.ini does not have. The refusal comes
    // only with LOGIN, so that is the reply to check.
    EXPECT_EQ(intruder.ask("USERNAME intruder"), "OK");
    EXPECT_EQ(intruder.ask("PASSWORD hunter-guess"), "OK");
    EXPECT_EQ(intruder.ask("LOGIN bench"), "ERR ACCESS-DENIED");
    // The Russian text means "failed login".
    EXPECT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("неудачный вход")); }, 10'000))
        << log().toStdString();
    const QStringList failures = log().split(QLatin1Char('\n')).filter(QStringLiteral("неудачный вход"));
    // One line for the whole attempt, not one per request. ASSERT, because front() below needs the
    // list not to be empty.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.front().contains(QLatin1String("127.0.0.1")) &&
                failures.front().contains(QLatin1String("intruder")))
        << failures.front().toStdString();
    EXPECT_FALSE(log().contains(QLatin1String("hunter-guess")));

    if (*GetParam() == '\0')
        return;
    // SIGHUP: the new users and name apply, the logged-in client stays and the link with it.
    LineClient watcher(port);
    // Logged in under the old name "bench" before the reload, so the checks after it can tell
    // whether this session survived.
    EXPECT_EQ(watcher.ask("USERNAME monuser"), "OK");
    EXPECT_EQ(watcher.ask("PASSWORD s3cret"), "OK");
    EXPECT_EQ(watcher.ask("LOGIN bench"), "OK");
    // Rewriting the existing file keeps its 0600 mode. The new text renames the unit from bench to
    // rack and adds a user whose password contains '#', which must not be read as the start of a
    // comment. The file is closed before the signal, so the program finds it complete.
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(QStringLiteral("[nut]\nlisten = 127.0.0.1:%1\nups = rack\n[user monuser]\npassword = s3cret\n"
                             "primary = true\n[user second]\npassword = an#other\n")
                  .arg(port)
                  .toUtf8());
    ini.close();
    ::kill(static_cast<pid_t>(kestrel.processId()), SIGHUP);
    // The signal returns at once and the reload happens later, so the test waits for its log line,
    // which means "server.ini read again".
    EXPECT_TRUE(
        waitUntil([&] { return log().contains(QStringLiteral("server.ini прочитан заново")); }, 10'000));
    // The FSD set as "bench" is still there under the new name.
    EXPECT_EQ(watcher.ask("GET VAR rack ups.status"), "VAR rack ups.status \"FSD OL\"");
    // The count is 1 because only watcher has a login: primary never sent LOGIN, and the
    // intruder's was refused.
    EXPECT_EQ(watcher.ask("GET NUMLOGINS rack"), "NUMLOGINS rack 1");
    LineClient second(port);
    EXPECT_EQ(second.ask("USERNAME second"), "OK");
    EXPECT_EQ(second.ask("PASSWORD an#other"), "OK");
    EXPECT_EQ(second.ask("LOGIN rack"), "OK");
}

// The parameters themselves cannot serve as test names, one being empty and the other having
// dashes, so the first character picks "Window" or "Headless".
INSTANTIATE_TEST_SUITE_P(Modes, NutWholeProgram, ::testing::Values("", "--headless"),
                         [](const auto &info) { return *info.param == '\0' ? "Window" : "Headless"; });

} // namespace

namespace {

// `kestrel --headless` in a folder of its own on a quick simulated unit, its NUT server
// configured by `nutIni` (after "[nut]", "listen" and "ups = bench"). Stopped at the end.
class HeadlessProgram
{
public:
    // A constructor cannot return an error, so any failure leaves m_started false, and tests must
    // check started() first. `nutIni` follows directly on the [nut] lines: settings at its start,
    // such as "power_commands = true", belong to that section until the text opens another.
    explicit HeadlessProgram(const QString &nutIni) : m_ups(quickUnit()), m_port(freePort())
    {
        if (!m_ups.start() || !m_dir.isValid() || m_port == 0)
            return;
        QFile ports(m_dir.filePath(QStringLiteral("comports.ini")));
        QFile ini(m_dir.filePath(QStringLiteral("server.ini")));
        if (!ports.open(QIODevice::WriteOnly) || !ini.open(QIODevice::WriteOnly))
            return;
        ports.write(QStringLiteral("COM1=%1\n").arg(m_ups.devicePath()).toUtf8());
        ini.write(QStringLiteral("[nut]\nlisten = 127.0.0.1:%1\nups = bench\n").arg(m_port).toUtf8() +
                  nutIni.toUtf8());
        ini.close();
        // Set after the text is written and before the program starts, because `nutIni` may carry
        // passwords.
        if (!ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return;
        m_kestrel.setWorkingDirectory(m_dir.path());
        m_kestrel.start(QStringLiteral(KESTREL_PROGRAM), {QStringLiteral("--headless")});
        // Says only that the process is running. Its server may not be listening yet, so the tests
        // poll until the clients get what they expect.
        m_started = m_kestrel.waitForStarted(5000);
    }
    // Runs before the members are destroyed, so the program is gone before its folder and its
    // unit's pty are.
    ~HeadlessProgram() { stop(); }
    HeadlessProgram(const HeadlessProgram &) = delete;
    HeadlessProgram &operator=(const HeadlessProgram &) = delete;

    bool started() const { return m_started; }
    sim::SimulatedUps &ups() { return m_ups; }
    QString target() const { return QStringLiteral("bench@127.0.0.1:%1").arg(m_port); }
    // Ends the program (SIGTERM); what it wrote on standard output.
    QString stop()
    {
        if (m_kestrel.state() != QProcess::NotRunning) {
            m_kestrel.terminate();
            if (!m_kestrel.waitForFinished(15'000))
                m_kestrel.kill();
            m_kestrel.waitForFinished(5000);
        }
        return QString::fromUtf8(m_kestrel.readAllStandardOutput());
    }

private:
    // Static because it is called from the initializer list, before the object is complete.
    static sim::SimOptions quickUnit()
    {
        sim::SimOptions o;
        o.replyDelayMs = 3;
        return o;
    }

    // Members are built in this order, so the unit exists before the process that talks to it and
    // outlives it.
    sim::SimulatedUps m_ups;
    QTemporaryDir m_dir;
    quint16 m_port;
    QProcess m_kestrel;
    bool m_started = false;
};

// One run of upsc against the program: its standard output and error.
struct UpscRun
{
    QByteArray out;
    QByteArray err;
};

// With the target as its only argument, upsc lists every variable. A run that hangs is killed
// after 10 s so the polling loops can go on, and whatever it printed until then is returned.
UpscRun runUpsc(const QString &upsc, const QString &target)
{
    QProcess reader;
    reader.start(upsc, {target});
    if (!reader.waitForFinished(10'000))
        reader.kill();
    return {reader.readAllStandardOutput(), reader.readAllStandardError()};
}

} // namespace

// `kestrel --headless` with a unit that falls silent while its port stays: upsc says "Data
// stale" within seconds, and no listing ever shows a zero for what the unit stopped telling.
TEST(NutWholeProgramSilentUnit, UpscSaysDataStaleAndNeverListsAZero)
{
    if (!kForksAllowed)
        GTEST_SKIP() << "starts other programs: not under ThreadSanitizer (the plain and AddressSanitizer "
                        "runs cover it)";
    const QString binary = QStringLiteral(KESTREL_PROGRAM);
    const QString upsc = QStandardPaths::findExecutable(QStringLiteral("upsc"));
    if (!QFile::exists(binary) || upsc.isEmpty())
        GTEST_SKIP() << "needs the program and upsc (Debian's nut-client)";
    // No extra settings and so no users: upsc only reads.
    HeadlessProgram program(QString{});
    ASSERT_TRUE(program.started());
    sim::SimulatedUps &ups = program.ups();

    const QString target = program.target();
    UpscRun run;
    // A normal listing has to be seen first, so that the later "Data stale" can only come from the
    // fault.
    ASSERT_TRUE(waitUntil(
        [&] {
            run = runUpsc(upsc, target);
            return run.out.contains("battery.charge: 100.0") && run.out.contains("ups.status: OL");
        },
        40'000))
        << run.out.toStdString() << run.err.toStdString();

    ups.setFault(sim::Fault::Silent);
    // Measures from the moment the unit falls silent, not from the start of the program.
    QElapsedTimer silent;
    silent.start();
    QList<QByteArray> listings;
    bool stale = false;
    while (!stale && silent.elapsed() < 20'000) {
        run = runUpsc(upsc, target);
        // Every listing is kept, also those from before the data turned stale, because that is
        // when a zero could slip in.
        listings << run.out;
        stale = run.err.contains("Data stale");
        if (!stale)
            QThread::msleep(200);
    }
    EXPECT_TRUE(stale) << run.out.toStdString() << run.err.toStdString();
    // The loop checks the time only before a run. One begun at 19.5 s and ending at 20.5 s could
    // still find the data stale, and this line would then fail it.
    EXPECT_LT(silent.elapsed(), 20'000);
    // Only these names are checked for zeros. One that is missing from a listing is fine; it just
    // must not be shown as 0.
    const QList<QByteArray> numbers = {
        "battery.charge", "battery.runtime", "battery.voltage", "input.voltage",      "input.frequency",
        "output.voltage", "ups.load",        "ups.temperature", "input.transfer.low", "input.transfer.high"};
    for (const QByteArray &listing : listings) {
        for (const QByteArray &line : listing.split('\n')) {
            const qsizetype colon = line.indexOf(": ");
            if (colon > 0 && numbers.contains(line.left(colon))) {
                EXPECT_NE(line.mid(colon + 2).toDouble(), 0.0) << "a zero listed: " << line.constData();
            }
        }
        // Once the data is stale, upsc may print nothing on standard output, so an empty listing
        // passes.
        EXPECT_TRUE(listing.isEmpty() || listing.contains("ups.status: ")) << "the status never left out";
    }
}

namespace {

// One run of a NUT client: its exit status and everything it printed.
struct ClientRun
{
    // -1 marks a client that was killed or crashed, so it cannot be taken for the success status
    // 0.
    int status = -1;
    QString out;
};

// The wait after kill() lets QProcess record how the client ended before its exit status is read.
// Output and errors are joined, so a check finds its text whichever stream the client used.
ClientRun runClient(const QString &program, const QStringList &arguments)
{
    QProcess client;
    client.start(program, arguments);
    if (!client.waitForFinished(30'000))
        client.kill();
    client.waitForFinished(5000);
    return {client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1,
            QString::fromUtf8(client.readAllStandardOutput() + client.readAllStandardError())};
}

} // namespace

// `kestrel --headless` runs what Debian's upscmd and upsrw ask without a window: the unit's
// tests, its calibration, the turning-off commands server.ini allows, and the settings, with
// the same bytes as the window.
TEST(NutWholeProgramHeadless, UpscmdAndUpsrwRunTheUnitsCommandsAndSettings)
{
    if (!kForksAllowed)
        GTEST_SKIP() << "starts other programs: not under ThreadSanitizer";
    const QString binary = QStringLiteral(KESTREL_PROGRAM);
    const QString upscmd = QStandardPaths::findExecutable(QStringLiteral("upscmd"));
    const QString upsrw = QStandardPaths::findExecutable(QStringLiteral("upsrw"));
    if (!QFile::exists(binary) || upscmd.isEmpty() || upsrw.isEmpty())
        GTEST_SKIP() << "needs the program, upscmd and upsrw (Debian's nut-client)";
    // power_commands comes before the [user admin] line and so falls under [nut]. Without it the
    // shutdown commands would not be on offer.
    HeadlessProgram program(QStringLiteral("power_commands = true\n[user admin]\npassword = s3cret-pw\n"
                                           "instcmds = all\nactions = set\n"));
    ASSERT_TRUE(program.started());
    sim::SimulatedUps &ups = program.ups();

    const QString target = program.target();
    // Put before the target in each call that changes something; the command list further down is
    // read without it.
    const QStringList login = {QStringLiteral("-u"), QStringLiteral("admin"), QStringLiteral("-p"),
                               QStringLiteral("s3cret-pw")};
    // The unit's own list of values is read after the first pass.
    ClientRun run;
    ASSERT_TRUE(waitUntil(
        [&] {
            run = runClient(upsrw, login + QStringList{target});
            return run.out.contains(QStringLiteral("Option: \"257\""));
        },
        40'000))
        << run.out.toStdString();

    run = runClient(upscmd, {QStringLiteral("-l"), target});
    for (const char *offered : {"test.battery.start", "calibrate.start", "shutdown.return"})
        EXPECT_TRUE(run.out.contains(QLatin1String(offered))) << run.out.toStdString();

    // One command and the state it must leave the unit in. The steps share one unit, so each
    // starts where the previous one ended.
    struct Step
    {
        const char *command;
        QByteArray sent;         // what the unit must have received for it
        sim::OutputState output; // the unit's output afterwards
        bool calibrating;        // the unit calibrates afterwards
    };
    // Calibration starts and stops with the same byte "D", so only the `calibrating` flag tells
    // those two steps apart. shutdown.stop has to follow shutdown.return, because it brings the
    // unit from TurningOff back to On.
    const Step steps[] = {{"test.battery.start", "W", sim::OutputState::On, false},
                          {"calibrate.start", "D", sim::OutputState::On, true},
                          {"calibrate.stop", "D", sim::OutputState::On, false},
                          {"shutdown.return", "@000", sim::OutputState::TurningOff, false},
                          {"shutdown.stop", "\x7F", sim::OutputState::On, false}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.command);
        // Without this the "D" of calibrate.start would still be in the log and satisfy the check
        // for calibrate.stop.
        ups.clearLog();
        // -w makes upscmd wait for the command's result, so SUCCESS tells the outcome and the unit
        // can be checked right away without polling.
        run = runClient(upscmd,
                        login + QStringList{QStringLiteral("-w"), target, QString::fromLatin1(s.command)});
        EXPECT_EQ(run.status, 0) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("SUCCESS"))) << run.out.toStdString();
        // contains() rather than equality, because the program's regular polling goes to the same
        // unit.
        EXPECT_TRUE(ups.received().contains(s.sent)) << ups.received().toStdString();
        EXPECT_EQ(ups.output(), s.output);
        EXPECT_EQ(ups.calibrating(), s.calibrating);
        if (s.calibrating) {
            // Nothing else while the unit calibrates.
            run = runClient(upscmd, login + QStringList{target, QStringLiteral("test.panel.start")});
            EXPECT_NE(run.status, 0) << run.out.toStdString();
        }
    }

    // If the unit already held 257, the check after the write would pass without anything having
    // been written.
    ASSERT_NE(ups.reply('u'), "257");
    run = runClient(upsrw, QStringList{QStringLiteral("-s"), QStringLiteral("input.transfer.high=257")} +
                               login + QStringList{QStringLiteral("-w"), target});
    EXPECT_EQ(run.status, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("SUCCESS"))) << run.out.toStdString();
    EXPECT_EQ(ups.reply('u'), "257");

    // Stopped first, so that everything the program wrote is there to read. The Russian text means
    // "Command over the network from", followed by the user, the address and what was asked.
    const QString said = program.stop();
    EXPECT_TRUE(said.contains(QStringLiteral("Команда по сети от admin@127.0.0.1: test.battery.start")))
        << said.toStdString();
    EXPECT_TRUE(
        said.contains(QStringLiteral("Команда по сети от admin@127.0.0.1: input.transfer.high = 257")))
        << said.toStdString();
}
