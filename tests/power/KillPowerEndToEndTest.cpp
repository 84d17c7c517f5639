// The four cases of a shutdown on low battery, end to end: the shutdown hook's command, the
// program as built, against a simulated unit whose mains failed, with upsmon's flag set. The
// unit's grace delay is 2 s and its wake-up delay 1 s, so each case takes seconds.
#include "PowerFixture.h"
#include "power/KillPower.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrel;
using namespace std::chrono_literals;
using kestrel::test::PowerFolder;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kForksAllowed = false;
#else
constexpr bool kForksAllowed = true;
#endif

constexpr auto kGrace = 2000ms;  // "p" 002
constexpr auto kWakeUp = 1000ms; // "r" 001
// The simulated unit's own record of each change is exact; what the test sees of it in real
// time may come a little later.
constexpr auto kSeenLate = 500ms;

enum class MainsBack { BeforeTheHook, DuringTheGraceDelay, AfterTheOutputWentOff, Never };

struct Case
{
    const char *name;
    MainsBack back;
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

class ShutdownCases : public ::testing::TestWithParam<Case>
{
};

std::chrono::milliseconds ms(sim::SimClock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

TEST_P(ShutdownCases, TheOutputCyclesWhenTheMainsReturn)
{
    if (!kForksAllowed)
        GTEST_SKIP() << "starts the program: not under ThreadSanitizer";
    const Case &c = GetParam();
    PowerFolder folder;
    ASSERT_TRUE(folder.started);
    folder.ups->setReply('p', "002");
    folder.ups->setReply('r', "001");
    // The outage: the unit runs on battery, upsmon shut the machine down and left its flag.
    folder.ups->setMains(false);
    if (c.back == MainsBack::BeforeTheHook)
        folder.ups->setMains(true);

    QProcess hook;
    hook.start(QStringLiteral(KESTREL_PROGRAM),
               {QStringLiteral("--kill-power"), QStringLiteral("--workdir"), folder.path()});
    ASSERT_TRUE(hook.waitForStarted(5000));
    const QByteArray command = c.back == MainsBack::BeforeTheHook ? "@" : "S";
    // The mains come back while the grace delay runs: 1 s after the command.
    if (c.back == MainsBack::DuringTheGraceDelay) {
        ASSERT_TRUE(folder.ups->waitForReceived(3, 10'000));
        std::this_thread::sleep_for(1000ms);
        folder.ups->setMains(true);
    }
    ASSERT_TRUE(hook.waitForFinished(15'000));
    const QByteArray said = hook.readAllStandardError();
    EXPECT_EQ(hook.exitCode(), power::kConfirmed) << said.constData();
    // The bytes: the search, the status, the one turning-off command, the delays.
    EXPECT_EQ(folder.received(), (command == "@" ? QByteArray("YQ@000pre") : QByteArray("YQSpre")))
        << said.constData();
    const auto sentAt = folder.receivedAt(command.at(0));
    ASSERT_TRUE(sentAt);

    // The output goes off when the grace delay is over.
    ASSERT_TRUE(folder.ups->waitForOutputChanges(1, static_cast<int>((kGrace + kSeenLate).count()) + 2000));
    const auto off = folder.ups->outputChanges().at(0);
    EXPECT_FALSE(off.on);
    // "@000" is acted on after its last digit, 3 bytes after the "@".
    EXPECT_NEAR(ms(off.when - *sentAt).count(), kGrace.count(), command == "@" ? 60 : 20);
    EXPECT_LT(ms(sim::SimClock::now() - off.when), kGrace) << "and it did so in real time";

    auto mainsBackAt = off.when;
    if (c.back == MainsBack::AfterTheOutputWentOff) {
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(folder.ups->output(), sim::OutputState::Off);
        mainsBackAt = sim::SimClock::now();
        folder.ups->setMains(true);
    }
    if (c.back == MainsBack::Never) {
        // Off it stays: long past the wake-up delay, the battery is spared until the mains return.
        std::this_thread::sleep_for(kWakeUp + 1500ms);
        EXPECT_EQ(folder.ups->output(), sim::OutputState::Off);
        EXPECT_EQ(folder.ups->outputChanges().size(), 1u);
        return;
    }
    // Back on the wake-up delay after the mains are there again (or after it went off, when they
    // were back before that): this is what starts the machines again.
    ASSERT_TRUE(folder.ups->waitForOutputChanges(2, static_cast<int>((kWakeUp + kSeenLate).count()) + 2000));
    const auto on = folder.ups->outputChanges().at(1);
    EXPECT_TRUE(on.on);
    EXPECT_NEAR(ms(on.when - mainsBackAt).count(), kWakeUp.count(), 20);
    std::printf("[ figure ] %s: command %s, off %lld ms after it, on %lld ms after %s\n", c.name,
                command.constData(), static_cast<long long>(ms(off.when - *sentAt).count()),
                static_cast<long long>(ms(on.when - mainsBackAt).count()),
                c.back == MainsBack::AfterTheOutputWentOff ? "the mains' return" : "going off");
}

INSTANTIATE_TEST_SUITE_P(
    KillPower, ShutdownCases,
    ::testing::Values(Case{"MainsBackBeforeTheHook", MainsBack::BeforeTheHook},
                      Case{"MainsBackDuringTheGraceDelay", MainsBack::DuringTheGraceDelay},
                      Case{"MainsBackAfterTheOutputWentOff", MainsBack::AfterTheOutputWentOff},
                      Case{"MainsNeverBack", MainsBack::Never}),
    [](const auto &info) { return std::string(info.param.name); });

// The README's set-up: the service's user owns the working folder and writes lastport.ini there;
// server.ini is installed as `install -o kestrel -m 600` with a flag of upsmon's own
// ([shutdown] flag = /run/nut/killpower). The hook, run as root, finds that flag and the unit and
// sends "S". The same file owned by someone else is not believed, and the program says so.
TEST(KillPowerSetUp, TheReadmesRecipeWithACustomFlagEndsInS)
{
    if (!kForksAllowed)
        GTEST_SKIP() << "starts the program: not under ThreadSanitizer";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the files belong to another user, as the service's do";
    constexpr uid_t kService = 47'321; // the service's user, `kestrel`
    constexpr uid_t kSomeoneElse = 47'322;
    struct Case
    {
        const char *name;
        uid_t serverIniOwner;
        bool turnsOff;
    };
    for (const Case c :
         {Case{"server.ini is the service user's", kService, true}, Case{"server.ini is root's", 0, true},
          Case{"server.ini is someone else's", kSomeoneElse, false}}) {
        SCOPED_TRACE(c.name);
        if (!c.turnsOff && QFile::exists(QStringLiteral("/etc/killpower"))) {
            ADD_FAILURE()
                << "/etc/killpower exists on this machine: the distrusted case cannot be told apart";
            continue;
        }
        PowerFolder folder;
        ASSERT_TRUE(folder.started);
        folder.ups->setMains(false);
        folder.setFlag(false);
        QTemporaryDir run; // stands for /run/nut
        const QString flag = run.filePath(QStringLiteral("killpower"));
        {
            QFile f(flag);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // COM1 and COM2 lead nowhere: only the service's lastport.ini leads to the unit.
        folder.writeComPorts(QStringLiteral("COM1=/dev/kestrel-none-1\nCOM2=/dev/kestrel-none-2\n"));
        folder.write(QStringLiteral("lastport.ini"),
                     QFile::encodeName(QStringLiteral("COM1=%1\r\n").arg(folder.ups->devicePath())));
        folder.write(QStringLiteral("server.ini"),
                     "[nut]\nlisten = 127.0.0.1:3493\n[user upsmon]\npassword = secret\nprimary = true\n"
                     "[shutdown]\nflag = " +
                         QFile::encodeName(flag) + "\n");
        const auto own = [](const QString &path, uid_t uid, mode_t mode) {
            const QByteArray p = QFile::encodeName(path);
            return ::chown(p.constData(), uid, uid == 0 ? 0 : uid) == 0 && ::chmod(p.constData(), mode) == 0;
        };
        ASSERT_TRUE(own(folder.path(), kService, 0750));
        ASSERT_TRUE(own(folder.file(QStringLiteral("lastport.ini")), kService, 0644));
        ASSERT_TRUE(own(folder.file(QStringLiteral("comports.ini")), 0, 0644));
        ASSERT_TRUE(own(folder.file(QStringLiteral("server.ini")), c.serverIniOwner, 0600));

        QProcess hook;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTREL_KMSG"), QStringLiteral("/nonexistent-kestrel-test/kmsg"));
        hook.setProcessEnvironment(env);
        hook.start(QStringLiteral(KESTREL_PROGRAM),
                   {QStringLiteral("--kill-power"), QStringLiteral("--workdir"), folder.path()});
        ASSERT_TRUE(hook.waitForStarted(5000));
        ASSERT_TRUE(hook.waitForFinished(15'000));
        const QString said = QString::fromUtf8(hook.readAllStandardError());
        EXPECT_EQ(hook.exitCode(), power::kConfirmed) << said.toStdString();
        if (c.turnsOff) {
            EXPECT_EQ(folder.received(), "YQSpre") << said.toStdString();
            EXPECT_EQ(folder.ups->output(), sim::OutputState::TurningOff);
            EXPECT_TRUE(said.contains(QStringLiteral("флаг отключения питания %1 есть").arg(flag)))
                << said.toStdString();
            EXPECT_FALSE(said.contains(QStringLiteral("не используется"))) << said.toStdString();
        } else {
            EXPECT_TRUE(folder.received().isEmpty()) << said.toStdString();
            // Why the flag was not looked for where the file says, and where it was looked for.
            EXPECT_TRUE(said.contains(
                QStringLiteral("flag = %1 не используется: файл принадлежит пользователю").arg(flag)))
                << said.toStdString();
            EXPECT_TRUE(said.contains(QStringLiteral("/etc/killpower"))) << said.toStdString();
            EXPECT_FALSE(said.contains(QStringLiteral("secret"))) << said.toStdString();
        }
    }
}

} // namespace
