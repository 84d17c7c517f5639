// `kestrel --kill-power` as the shutdown hook starts it: exit statuses, time limits, no file
// written, and the hook's script itself.
#include "PowerFixture.h"
#include "power/KillPower.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrel;
using namespace kestrel::power;
using namespace std::chrono_literals;
using kestrel::test::PowerFolder;

namespace {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer stops a threaded process that forks (QProcess) at its child's first thread.
constexpr bool kForksAllowed = false;
#else
constexpr bool kForksAllowed = true;
#endif

struct ProgramRun
{
    int status = -1;
    QString err;
    std::chrono::milliseconds took{0};
};

// The program's environment in these tests: its kernel-log lines go nowhere (the machine's
// own log is not the tests' to fill); the kernel-log test names a file of its own.
QProcessEnvironment testEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTREL_KMSG"), QStringLiteral("/nonexistent-kestrel-test/kmsg"));
    return env;
}

// Runs `program arguments` to its end (at most `limit`), as the hook would.
ProgramRun runProgram(const QString &program, const QStringList &arguments,
                      std::chrono::milliseconds limit = 20s,
                      const QProcessEnvironment &env = testEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    const auto start = std::chrono::steady_clock::now();
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForStarted(5000))
        return run;
    if (!process.waitForFinished(static_cast<int>(limit.count()))) {
        process.kill();
        process.waitForFinished(5000);
        run.err = QStringLiteral("did not end within the limit\n");
        return run;
    }
    run.took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.err += QString::fromUtf8(process.readAllStandardError());
    return run;
}

ProgramRun killPowerProgram(const QString &workDir, const QStringList &more = {},
                            const QProcessEnvironment &env = testEnvironment())
{
    return runProgram(
        QStringLiteral(KESTREL_PROGRAM),
        QStringList{QStringLiteral("--kill-power"), QStringLiteral("--workdir"), workDir} + more, 20s, env);
}

// The records a kernel log stand-in received, without their level.
QStringList kernelRecords(const QString &path)
{
    QFile file(path);
    QStringList records;
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            records << QString::fromUtf8(line.startsWith("<5>") ? line.mid(3) : "(no level) " + line);
    }
    return records;
}

class KillPowerProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!kForksAllowed)
            GTEST_SKIP() << "starts the program: not under ThreadSanitizer (the plain and AddressSanitizer "
                            "runs cover it)";
        if (!QFile::exists(QStringLiteral(KESTREL_PROGRAM)))
            GTEST_SKIP() << "the program is not built next to the tests";
    }
};

TEST_F(KillPowerProgram, UsageErrorsAreStatusTwo)
{
    const QStringList cases[] = {
        {QStringLiteral("--dry-run")},
        {QStringLiteral("--force")},
        {QStringLiteral("--kill-power"), QStringLiteral("--headless")},
        {QStringLiteral("--kill-power"), QStringLiteral("--bogus")},
        {QStringLiteral("--kill-power"), QStringLiteral("-x")},
    };
    for (const QStringList &arguments : cases) {
        const ProgramRun run = runProgram(QStringLiteral(KESTREL_PROGRAM), arguments);
        EXPECT_EQ(run.status, kUsage) << arguments.join(' ').toStdString() << ": " << run.err.toStdString();
        EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << "one line: " << run.err.toStdString();
    }
}

// The flag decides, --force overrides it, --dry-run keeps the output on.
TEST_F(KillPowerProgram, TheFlagForceAndDryRun)
{
    struct Case
    {
        const char *name;
        bool flag;
        QStringList options;
        QByteArray sent;
        bool turningOff;
    };
    const Case cases[] = {
        {"no flag", false, {}, "", false},
        {"flag", true, {}, "YQSpre", true},
        {"no flag, --force", false, {QStringLiteral("--force")}, "YQSpre", true},
        {"flag, --dry-run", true, {QStringLiteral("--dry-run")}, "YQpre", false},
        {"no flag, --dry-run", false, {QStringLiteral("--dry-run")}, "", false},
        {"no flag, --force --dry-run",
         false,
         {QStringLiteral("--force"), QStringLiteral("--dry-run")},
         "YQpre",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PowerFolder folder;
        ASSERT_TRUE(folder.started);
        folder.ups->setMains(false);
        folder.setFlag(c.flag);
        const ProgramRun run = killPowerProgram(folder.path(), c.options);
        EXPECT_EQ(run.status, kConfirmed) << run.err.toStdString();
        EXPECT_EQ(folder.received(), c.sent) << run.err.toStdString();
        EXPECT_EQ(folder.ups->output() == sim::OutputState::TurningOff, c.turningOff);
        if (c.sent.isEmpty()) {
            EXPECT_TRUE(run.err.contains(folder.flagPath()))
                << "says why it did nothing: " << run.err.toStdString();
        }
    }
}

// Every case ends within 15 s: a silent unit (also where it was found last), missing devices,
// a unit that refuses everything.
TEST_F(KillPowerProgram, EndsWithinFifteenSeconds)
{
    struct Case
    {
        const char *name;
        int expected;
    };
    for (const Case c :
         {Case{"silent units on the last port, COM1 and COM2", kNoUnit}, Case{"no devices at all", kNoUnit},
          Case{"a unit that refuses everything", kRefused}}) {
        SCOPED_TRACE(c.name);
        PowerFolder folder;
        ASSERT_TRUE(folder.started);
        folder.ups->setMains(false);
        sim::SimulatedUps second(PowerFolder::quickOptions());
        sim::SimulatedUps third(PowerFolder::quickOptions());
        ASSERT_TRUE(second.start() && third.start());
        if (c.expected == kRefused) {
            for (const char command : {'S', '@', 'K'})
                folder.ups->setCommandAnswer(command, sim::CommandAnswer::Refused);
        } else if (QByteArray(c.name).startsWith("silent")) {
            for (sim::SimulatedUps *unit : {folder.ups.get(), &second, &third})
                unit->setFault(sim::Fault::Silent);
            folder.writeComPorts(
                QStringLiteral("COM1=%1\nCOM2=%2\n").arg(second.devicePath(), third.devicePath()));
            folder.write(QStringLiteral("lastport.ini"),
                         QFile::encodeName(QStringLiteral("COM4=%1\r\n").arg(folder.ups->devicePath())));
        } else {
            folder.writeComPorts(QStringLiteral("COM1=/dev/kestrel-none-1\nCOM2=/dev/kestrel-none-2\n"));
            folder.write(QStringLiteral("lastport.ini"), "COM3=/dev/kestrel-none-3\r\n");
        }
        const ProgramRun run = killPowerProgram(folder.path());
        EXPECT_EQ(run.status, c.expected) << run.err.toStdString();
        EXPECT_LT(run.took, 15s) << run.err.toStdString();
        std::printf("[ figure ] %s: %lld ms, status %d\n", c.name, static_cast<long long>(run.took.count()),
                    run.status);
    }
}

// Every line on standard error is also a record of the kernel log, named after the program: a
// shutdown hook's standard error goes nowhere. A log that is missing or has no reader changes
// nothing else.
TEST_F(KillPowerProgram, EachLineAlsoGoesToTheKernelLog)
{
    enum class Log { File, Missing, FifoWithoutReader };
    struct Case
    {
        const char *name;
        Log log;
        bool flag;
    };
    for (const Case c :
         {Case{"a file, the unit turned off", Log::File, true}, Case{"a file, no flag", Log::File, false},
          Case{"missing", Log::Missing, true}, Case{"a FIFO nobody reads", Log::FifoWithoutReader, true}}) {
        SCOPED_TRACE(c.name);
        PowerFolder folder;
        ASSERT_TRUE(folder.started);
        folder.ups->setMains(false);
        folder.setFlag(c.flag);
        QTemporaryDir logDir;
        const QString log = logDir.filePath(QStringLiteral("kmsg"));
        if (c.log == Log::File) {
            QFile file(log);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        if (c.log == Log::FifoWithoutReader) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
        }
        QProcessEnvironment env = testEnvironment();
        env.insert(QStringLiteral("KESTREL_KMSG"),
                   c.log == Log::Missing ? logDir.filePath(QStringLiteral("no/kmsg")) : log);
        const ProgramRun run = killPowerProgram(folder.path(), {}, env);
        EXPECT_EQ(run.status, kConfirmed) << run.err.toStdString();
        EXPECT_EQ(folder.received(), c.flag ? QByteArray("YQSpre") : QByteArray()) << run.err.toStdString();
        QStringList said = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(said.isEmpty());
        if (c.log != Log::File)
            continue;
        for (QString &line : said) {
            ASSERT_TRUE(line.startsWith(QStringLiteral("kestrel: "))) << line.toStdString();
            line.replace(0, 9, QStringLiteral("kestrel-kill-power: "));
        }
        EXPECT_EQ(kernelRecords(log), said) << run.err.toStdString();
    }
}

// A driver call that never returns (the unit's device hangs in its terminal call, preloaded
// here) holds the power-off no longer than the program's own limit: it ends within 15 s, says so
// on standard error and in the kernel log, and has sent nothing.
TEST_F(KillPowerProgram, AHungDeviceCallEndsWithinFifteenSeconds)
{
    if (!QFile::exists(QStringLiteral(KESTREL_HANGING_DEVICE)))
        GTEST_SKIP() << "the preloaded library is not built";
    PowerFolder folder;
    ASSERT_TRUE(folder.started);
    folder.ups->setMains(false);
    QTemporaryDir logDir;
    const QString log = logDir.filePath(QStringLiteral("kmsg"));
    {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment env = testEnvironment();
    env.insert(QStringLiteral("KESTREL_KMSG"), log);
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KESTREL_HANGING_DEVICE));
    env.insert(QStringLiteral("KESTREL_HANG_DEVICE"), folder.ups->devicePath());
    // Under AddressSanitizer the preloaded library comes before its runtime: allowed here.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? QString() : QStringLiteral(":")) +
                                                   QStringLiteral("verify_asan_link_order=0"));
    const ProgramRun run = killPowerProgram(folder.path(), {}, env);
    EXPECT_EQ(run.status, kNoUnit) << run.err.toStdString();
    EXPECT_GT(run.took, 10s) << "the device call did hang: " << run.err.toStdString();
    // The watchdog fires 14.5 s after the program's start; starting it is the rest.
    EXPECT_LT(run.took, 15'500ms) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("время вышло (15 с)"))) << run.err.toStdString();
    EXPECT_TRUE(kernelRecords(log).contains(
        QStringLiteral("kestrel-kill-power: время вышло (15 с): питание не отключено")))
        << kernelRecords(log).join('\n').toStdString();
    EXPECT_TRUE(folder.received().isEmpty());
    std::printf("[ figure ] a hung device call: ended after %lld ms\n",
                static_cast<long long>(run.took.count()));
}

// Nothing is written, not even a lock: the working folder is mounted read-only (in a mount
// namespace of the run's own) and the run still confirms the power-down; the folder is as before.
TEST_F(KillPowerProgram, WorksOnAReadOnlyFolder)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        GTEST_SKIP() << "no unshare (util-linux)";
    PowerFolder folder;
    ASSERT_TRUE(folder.started);
    folder.ups->setMains(false);
    const QStringList before = folder.listing();
    const ProgramRun run = runProgram(
        unshare,
        {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
         QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && "
                        "! touch \"$1/probe\" 2>/dev/null && exec \"$2\" --kill-power --workdir \"$1\""),
         QStringLiteral("sh"), folder.path(), QStringLiteral(KESTREL_PROGRAM)});
    if (run.status != kConfirmed && folder.received().isEmpty())
        GTEST_SKIP() << "no private read-only mount here (not root, or no mount namespaces): "
                     << run.err.toStdString();
    EXPECT_EQ(run.status, kConfirmed) << run.err.toStdString();
    EXPECT_EQ(folder.received(), "YQSpre");
    EXPECT_EQ(folder.listing(), before);
}

static QString leaklessSanitizer()
{
    const QByteArray options = qgetenv("ASAN_OPTIONS");
    return QStringLiteral("ASAN_OPTIONS=") + QString::fromLocal8Bit(options) +
           (options.isEmpty() ? QString() : QStringLiteral(":")) + QStringLiteral("detect_leaks=0");
}

// The same everywhere, seen from the system calls: no file is opened for writing (only the
// port's device), made, renamed, removed or linked. Needs strace.
TEST_F(KillPowerProgram, WritesNoFileAnywhere)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "no strace";
    PowerFolder folder;
    ASSERT_TRUE(folder.started);
    folder.ups->setMains(false);
    const QString trace = folder.file(QStringLiteral("trace.txt"));
    const QStringList before = folder.listing();
    const ProgramRun run =
        runProgram(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), trace,
                            // the leak checker cannot run under a tracer; the other checks still do
                            QStringLiteral("-E"), leaklessSanitizer(), QStringLiteral("-e"),
                            QStringLiteral("trace=open,openat,creat,mkdir,mkdirat,rename,renameat,"
                                           "renameat2,unlink,unlinkat,link,linkat,symlink,symlinkat,"
                                           "truncate,ftruncate"),
                            QStringLiteral(KESTREL_PROGRAM), QStringLiteral("--kill-power"),
                            QStringLiteral("--workdir"), folder.path()});
    if (run.status != kConfirmed && folder.received().isEmpty())
        GTEST_SKIP() << "strace cannot trace here: " << run.err.toStdString();
    EXPECT_EQ(run.status, kConfirmed) << run.err.toStdString();
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    int opens = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty() || line.contains("= -1 ") || line.contains("resumed>"))
            continue; // a call that failed changed nothing; a resumed call was judged where it began
        const bool open = line.contains(" open(") || line.contains(" openat(");
        opens += open ? 1 : 0;
        const bool writes = open && (line.contains("O_WRONLY") || line.contains("O_RDWR") ||
                                     line.contains("O_CREAT") || line.contains("O_TRUNC"));
        const bool device = line.contains(QFile::encodeName(folder.ups->devicePath()));
        EXPECT_FALSE((writes && !device) || (!open && !line.contains("+++") && !line.contains("---")))
            << line.constData();
    }
    EXPECT_GT(opens, 5) << "the trace saw the program's files";
    QStringList after = folder.listing();
    after.removeIf([](const QString &entry) { return entry.startsWith(QStringLiteral("trace.txt ")); });
    QStringList expected = before;
    expected.removeIf([](const QString &entry) { return entry.startsWith(QStringLiteral("trace.txt ")); });
    EXPECT_EQ(after, expected);
}

// The hook: systemd passes "poweroff", "halt", "reboot" or "kexec"; only the first two turn the
// power off, with the service's folder.
TEST_F(KillPowerProgram, TheHookActsOnPowerOffAndHaltOnly)
{
    QTemporaryDir dir;
    const QString fake = dir.filePath(QStringLiteral("kestrel"));
    const QString record = dir.filePath(QStringLiteral("arguments"));
    {
        QFile script(fake);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >>\"" + QFile::encodeName(record) + "\"\nexit 3\n");
    }
    ASSERT_TRUE(QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTREL_PROGRAM"), fake);
    env.remove(QStringLiteral("KESTREL_WORKDIR"));
    struct Case
    {
        const char *argument;
        bool runs;
    };
    for (const Case c : {Case{"poweroff", true}, Case{"halt", true}, Case{"reboot", false},
                         Case{"kexec", false}, Case{"", false}}) {
        SCOPED_TRACE(c.argument);
        QFile::remove(record);
        const ProgramRun run =
            runProgram(QStringLiteral("/bin/sh"),
                       {QStringLiteral(KESTREL_KILL_POWER_HOOK), QString::fromLatin1(c.argument)}, 10s, env);
        QFile recorded(record);
        if (c.runs) {
            EXPECT_EQ(run.status, 3) << "the program's status is the hook's";
            ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
            EXPECT_EQ(recorded.readAll(), "--kill-power --workdir /var/lib/kestrel\n");
        } else {
            EXPECT_EQ(run.status, 0);
            EXPECT_FALSE(recorded.exists()) << "the program was not started";
        }
    }
    // A program that is not there (the package half removed) is no error at shutdown.
    env.insert(QStringLiteral("KESTREL_PROGRAM"), dir.filePath(QStringLiteral("gone")));
    EXPECT_EQ(runProgram(QStringLiteral("/bin/sh"),
                         {QStringLiteral(KESTREL_KILL_POWER_HOOK), QStringLiteral("poweroff")}, 10s, env)
                  .status,
              0);
}

} // namespace
