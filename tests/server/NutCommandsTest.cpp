// The unit's commands over the NUT protocol: rights, refusals, tracking, and Debian's upscmd.
#include "server/NutCommands.h"

#include "NutRemoteFixture.h"
#include "commands/RemoteService.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>

using namespace kestrel;
using kestrel::test::LineClient;
using kestrel::test::waitUntil;

namespace {

// Stands for the window: refuses while `busy`, keeps what it started and ends it when told.
class RecordingExecutor : public RemoteExecutor
{
public:
    // Answers from busy alone, whatever the request; nullopt lets the command start. The text
    // matters, because the refusal test looks for a part of it in the log.
    std::optional<QString> remoteRefusal(const RemoteRequest &) override
    {
        std::lock_guard lock(mutex);
        if (busy)
            return QStringLiteral("выполняется другое действие");
        return std::nullopt;
    }
    // Records the request first, then either reports success on the spot or keeps the callback for
    // finish(). With endAtOnce the callback runs while the mutex is held, so it must not call back
    // into this object: the mutex is not recursive. Only one callback is kept, and a second start
    // before finish() would replace the first.
    void startRemote(const RemoteRequest &request, std::function<void(bool)> done) override
    {
        std::lock_guard lock(mutex);
        started.push_back(request);
        if (endAtOnce)
            done(true);
        else
            pending = std::move(done);
    }
    // Ends the action that startRemote() left pending. Call it only after a command was accepted
    // with endAtOnce off: with nothing pending the std::function is empty and calling it throws.
    void finish(bool confirmed)
    {
        std::function<void(bool)> done;
        {
            std::lock_guard lock(mutex);
            // Takes the callback out and leaves pending empty under the lock; the call itself
            // comes after the lock is released, so the callback is free to use the executor.
            done = std::exchange(pending, {});
        }
        done(confirmed);
    }
    // Returns a copy, so a test can look through it while the server may still add requests.
    std::vector<RemoteRequest> startedNow()
    {
        std::lock_guard lock(mutex);
        return started;
    }

    // Guards the four fields below, which the test and the server's calls share.
    std::mutex mutex;
    // Set by the tests alone: a pending action does not make the executor busy by itself.
    bool busy = false;
    bool endAtOnce = false;
    std::vector<RemoteRequest> started;
    std::function<void(bool)> pending;
};

// Adds two users to those of loopbackSettings(): admin may run every command the server offers,
// tester only test.panel.start. The power commands stay as the base settings have them, and the
// refusal test relies on shutdown.return being unsupported even for admin.
ServerSettings settingsWithRights()
{
    ServerSettings s = test::loopbackSettings();
    ServerUser admin{QStringLiteral("admin"), QStringLiteral("s3cret-pw"), false};
    admin.allInstcmds = true;
    s.users.push_back(admin);
    ServerUser tester{QStringLiteral("tester"), QStringLiteral("t-pw"), false};
    tester.instcmds = QStringList{QStringLiteral("test.panel.start")};
    s.users.push_back(tester);
    return s;
}

class NutCommandsTest : public test::NutRemoteFixture
{
protected:
    // Each test gets its own executor and server, so the counts of started commands begin at zero.
    void SetUp() override { startServer(executor, settingsWithRights(), test::fillConnectedUnit); }

    RecordingExecutor executor;
};

} // namespace

// The lines of LIST CMD up to its END.
QList<QByteArray> listedCommands(LineClient &client)
{
    // send() is given its own line end, unlike the requests passed to ask().
    client.send("LIST CMD kestrel\n");
    QList<QByteArray> lines;
    // Keeps the BEGIN line, and reads the END line without keeping it, so the next ask() on this
    // connection gets its own reply. An empty line stops the loop too, which keeps a reply that
    // breaks off from being read forever.
    for (QByteArray line = client.readLine(); !line.isEmpty() && !line.startsWith("END");
         line = client.readLine())
        lines << line;
    return lines;
}

TEST_F(NutCommandsTest, ListsTheCommandsWithTheirDescriptions)
{
    LineClient client(server->port());
    const QList<QByteArray> lines = listedCommands(client);
    // The comparison covers the order as well: BEGIN first, then the commands sorted by name.
    const QList<QByteArray> expected = {"BEGIN LIST CMD kestrel",         "CMD kestrel calibrate.start",
                                        "CMD kestrel calibrate.stop",     "CMD kestrel test.battery.start",
                                        "CMD kestrel test.failure.start", "CMD kestrel test.panel.start"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(client.ask("GET CMDDESC kestrel test.battery.start"),
              "CMDDESC kestrel test.battery.start \"Start a battery test\"");
    // A command that is switched off gets no description either, the same answer as INSTCMD gives
    // for it.
    EXPECT_EQ(client.ask("GET CMDDESC kestrel shutdown.return"), "ERR CMD-NOT-SUPPORTED");
    // The command is a valid one here, so the error can only come from the unit's name.
    EXPECT_EQ(client.ask("GET CMDDESC other test.battery.start"), "ERR UNKNOWN-UPS");
}

TEST_F(NutCommandsTest, TurningOffOnlyWhenServerIniAllowsIt)
{
    struct Case
    {
        bool powerCommands;
        QList<QByteArray> listed;
    };
    const Case cases[] = {
        {false,
         {"calibrate.start", "calibrate.stop", "test.battery.start", "test.failure.start",
          "test.panel.start"}},
        {true,
         {"calibrate.start", "calibrate.stop", "shutdown.return", "shutdown.stayoff", "shutdown.stop",
          "test.battery.start", "test.failure.start", "test.panel.start"}},
    };
    // Lets every accepted command finish at once; otherwise the three shutdown commands would
    // replace each other's callback in pending.
    executor.endAtOnce = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.powerCommands);
        ServerSettings settings = settingsWithRights();
        settings.powerCommands = c.powerCommands;
        // A second server beside the fixture's, on a port of its own and with the setting under
        // test. It shares the unit and the remote service, so its commands arrive in the same
        // executor.
        NutServer own(
            unit, settings, [](const QString &) {}, nullptr);
        own.setRemote(remote.get());
        ASSERT_TRUE(own.start());
        LineClient client(own.port());
        QList<QByteArray> expected{"BEGIN LIST CMD kestrel"};
        for (const QByteArray &name : c.listed)
            expected << "CMD kestrel " + name;
        EXPECT_EQ(listedCommands(client), expected);
        ASSERT_EQ(client.ask("USERNAME admin"), "OK");
        ASSERT_EQ(client.ask("PASSWORD s3cret-pw"), "OK");
        // The executor lives through both cases, so only the growth counts: 0 to 0 with the
        // setting off, then 0 to 3 with it on.
        const std::size_t before = executor.startedNow().size();
        for (const char *command : {"shutdown.return", "shutdown.stayoff", "shutdown.stop"}) {
            EXPECT_EQ(client.ask(QByteArray("INSTCMD kestrel ") + command),
                      c.powerCommands ? "OK" : "ERR CMD-NOT-SUPPORTED")
                << command;
        }
        EXPECT_EQ(executor.startedNow().size(), before + (c.powerCommands ? 3 : 0))
            << "nothing else reaches it";
    }
}

TEST_F(NutCommandsTest, RefusalsReachNoActionAndAreLoggedWithoutThePassword)
{
    struct Case
    {
        const char *user; // null: no USERNAME/PASSWORD at all
        const char *password;
        const char *command;
        bool busy;
        const char *reply;
        const char *logged; // a part of the log line; null: nothing logged
    };
    // A wrong password and a missing right give the client the same reply, and only the log tells
    // them apart. Admin's shutdown.return shows that having all rights does not bring back a
    // command that is switched off, and that this refusal leaves no log line. In the last row the
    // rights suffice and the executor itself refuses.
    const Case cases[] = {
        {nullptr, nullptr, "test.battery.start", false, "ERR USERNAME-REQUIRED", "без входа"},
        {"admin", "wrong-pw", "test.battery.start", false, "ERR ACCESS-DENIED", "неверное имя или пароль"},
        {"reader", "look", "test.battery.start", false, "ERR ACCESS-DENIED", "нет права"},
        {"monuser", "secret", "test.panel.start", false, "ERR ACCESS-DENIED", "нет права"},
        {"tester", "t-pw", "test.battery.start", false, "ERR ACCESS-DENIED", "нет права"},
        {"admin", "s3cret-pw", "shutdown.return", false, "ERR CMD-NOT-SUPPORTED", nullptr},
        {"admin", "s3cret-pw", "test.battery.start", true, "ERR INSTCMD-FAILED", "другое действие"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.user ? c.user : "-") + " " + c.command);
        {
            // Set for every row, false included, because the executor is shared by the whole
            // table.
            std::lock_guard lock(executor.mutex);
            executor.busy = c.busy;
        }
        // Taken before the client connects, so a line logged during connecting or login would
        // count as well. The new lines are read right after the reply, which requires the server
        // to log a refusal before it answers.
        const qsizetype before = messagesNow().size();
        std::unique_ptr<LineClient> client =
            c.user ? as(c.user, c.password) : std::make_unique<LineClient>(server->port());
        EXPECT_EQ(client->ask(QByteArray("INSTCMD kestrel ") + c.command), c.reply);
        // Holds for the whole table so far, not just for this row, since started is not cleared
        // between rows.
        EXPECT_TRUE(executor.startedNow().empty());
        const QStringList added = messagesNow().mid(before);
        if (c.logged == nullptr) {
            EXPECT_TRUE(added.isEmpty()) << added.join('|').toStdString();
            continue;
        }
        ASSERT_EQ(added.size(), 1) << added.join('|').toStdString();
        EXPECT_TRUE(added[0].contains(QStringLiteral("127.0.0.1"))) << added[0].toStdString();
        EXPECT_TRUE(added[0].contains(QString::fromUtf8(c.command))) << added[0].toStdString();
        EXPECT_TRUE(added[0].contains(QString::fromUtf8(c.logged))) << added[0].toStdString();
        if (c.user != nullptr) {
            EXPECT_TRUE(added[0].contains(QString::fromUtf8(c.user)));
            // Passwords in the table must not be part of a user or command name, or this check
            // would fail on a harmless line.
            EXPECT_FALSE(added[0].contains(QString::fromUtf8(c.password)));
        }
    }
}

TEST_F(NutCommandsTest, TrackingFollowsTheActionToItsEnd)
{
    auto client = as("tester", "t-pw");
    EXPECT_EQ(client->ask("GET TRACKING"), "OFF");
    // Without tracking: a plain OK once accepted.
    EXPECT_EQ(client->ask("INSTCMD kestrel test.panel.start"), "OK");
    // Ends the untracked action, so that the tracked one below is the only one pending.
    executor.finish(true);
    EXPECT_EQ(client->ask("SET TRACKING ON"), "OK");
    EXPECT_EQ(client->ask("GET TRACKING"), "ON");
    const QByteArray accepted = client->ask("INSTCMD kestrel test.panel.start");
    ASSERT_TRUE(accepted.startsWith("OK TRACKING ")) << accepted.toStdString();
    // "OK TRACKING " is 12 characters long; the rest of the line is the id.
    const QByteArray id = accepted.mid(12);
    // Still pending because endAtOnce is off and nobody has called finish() for it yet.
    EXPECT_EQ(client->ask("GET TRACKING " + id), "PENDING");
    // While it runs, a second one from another client is refused by the owner.
    {
        // The executor has to be made busy by hand, as it does not derive that from the pending
        // callback.
        std::lock_guard lock(executor.mutex);
        executor.busy = true;
    }
    auto other = as("admin", "s3cret-pw");
    EXPECT_EQ(other->ask("INSTCMD kestrel test.battery.start"), "ERR INSTCMD-FAILED");
    // Still ends tester's action: the refused command did not reach startRemote(), so it left
    // pending alone.
    executor.finish(true);
    EXPECT_EQ(client->ask("GET TRACKING " + id), "SUCCESS");
    {
        std::lock_guard lock(executor.mutex);
        executor.busy = false;
    }
    const QByteArray second = client->ask("INSTCMD kestrel test.panel.start");
    ASSERT_TRUE(second.startsWith("OK TRACKING "));
    executor.finish(false);
    // A tracked action that fails later reports the same error as one refused at the start, but
    // here it comes through the id after an OK.
    EXPECT_EQ(client->ask("GET TRACKING " + second.mid(12)), "ERR INSTCMD-FAILED");
    EXPECT_EQ(client->ask("GET TRACKING 00000000-0000-0000-0000-000000000000"), "ERR UNKNOWN");

    const std::vector<RemoteRequest> started = executor.startedNow();
    // Three starts by tester: one without tracking and two with it. Admin's refused command is not
    // among them.
    ASSERT_EQ(started.size(), 3U);
    EXPECT_EQ(started[0].user, QStringLiteral("tester"));
    EXPECT_EQ(started[0].address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(started[0].command, "test.panel.start");
    // One log line for each accepted command, naming user, address and command, whether tracking
    // was on or not.
    EXPECT_EQ(
        messagesNow().filter(QStringLiteral("Команда по сети от tester@127.0.0.1: test.panel.start")).size(),
        3);
}

TEST_F(NutCommandsTest, DebiansUpscmdListsAndRunsACommandWithTracking)
{
    if (!kForksAllowed)
        GTEST_SKIP() << "starts other programs: not under ThreadSanitizer";
    const QString upscmd = QStandardPaths::findExecutable(QStringLiteral("upscmd"));
    if (upscmd.isEmpty())
        GTEST_SKIP() << "upscmd not found: install Debian's nut-client";
    const QString target = QStringLiteral("kestrel@127.0.0.1:%1").arg(server->port());
    QProcess process;
    // Listing is asked for without a user or password; only running a command needs them.
    process.start(upscmd, {QStringLiteral("-l"), target});
    ASSERT_TRUE(process.waitForFinished(20'000));
    const QString listed = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("test.battery.start - Start a battery test")))
        << listed.toStdString();

    {
        // Must be set before upscmd starts: with -w it waits for the outcome, and this thread,
        // blocked in waitForFinished(), could not call finish() meanwhile.
        std::lock_guard lock(executor.mutex);
        executor.endAtOnce = true;
    }
    process.start(upscmd, {QStringLiteral("-u"), QStringLiteral("admin"), QStringLiteral("-p"),
                           QStringLiteral("s3cret-pw"), QStringLiteral("-w"), target,
                           QStringLiteral("test.battery.start")});
    ASSERT_TRUE(process.waitForFinished(20'000));
    // Joins both streams, so the check below does not depend on which of them upscmd writes the
    // outcome to.
    const QString out = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString();
    // With -w upscmd follows the tracking id and prints the outcome.
    EXPECT_TRUE(out.contains(QStringLiteral("SUCCESS"))) << out.toStdString();
    ASSERT_EQ(executor.startedNow().size(), 1U);
    EXPECT_EQ(executor.startedNow()[0].command, "test.battery.start");

    // A user without the right: upscmd fails and nothing runs.
    process.start(upscmd, {QStringLiteral("-u"), QStringLiteral("reader"), QStringLiteral("-p"),
                           QStringLiteral("look"), target, QStringLiteral("test.battery.start")});
    ASSERT_TRUE(process.waitForFinished(20'000));
    EXPECT_NE(process.exitCode(), 0);
    // Still the one start from admin's run above.
    EXPECT_EQ(executor.startedNow().size(), 1U);
}

// Home Assistant's NUT integration, line by line as its client library speaks: one connection,
// USERNAME and PASSWORD (never LOGIN), the UPS list, the variables, the commands, and a button
// press followed to its end.
TEST_F(NutCommandsTest, HomeAssistantsExchangeReplays)
{
    {
        // The table has no step that could call finish(), so the action must be over by the time
        // GET TRACKING asks and expects SUCCESS.
        std::lock_guard lock(executor.mutex);
        executor.endAtOnce = true;
    }
    struct Line
    {
        const char *request;
        const char *reply;    // the first line of the reply; a prefix when it ends with '*'
        const char *contains; // a line the reply must hold (a list); null: one line
    };
    // The order counts: the name and password come before the command, tracking is switched on
    // before INSTCMD so that its reply carries an id, and the next line uses that id. The last
    // LIST VAR shows that the connection still answers in step afterwards.
    const Line exchange[] = {
        {"USERNAME admin", "OK", nullptr},
        {"PASSWORD s3cret-pw", "OK", nullptr},
        {"LIST UPS", "BEGIN LIST UPS", "UPS kestrel \"Kestrel: Smart 700 on COM2\""},
        {"LIST VAR kestrel", "BEGIN LIST VAR kestrel", "VAR kestrel ups.serial \"WS9643050926\""},
        {"LIST CMD kestrel", "BEGIN LIST CMD kestrel", "CMD kestrel test.battery.start"},
        {"SET TRACKING ON", "OK", nullptr},
        {"INSTCMD kestrel test.battery.start", "OK TRACKING *", nullptr},
        {"GET TRACKING <id>", "SUCCESS", nullptr},
        {"LIST VAR kestrel", "BEGIN LIST VAR kestrel", "VAR kestrel ups.status \"OL\""},
    };
    LineClient client(server->port());
    QByteArray id;
    for (const Line &l : exchange) {
        SCOPED_TRACE(l.request);
        QByteArray request = l.request;
        // Changes only the GET TRACKING line; the other requests hold no <id>, so the empty id at
        // the start does no harm.
        request.replace("<id>", id);
        const QByteArray first = client.ask(request);
        const QByteArray expected = l.reply;
        if (expected.endsWith('*')) {
            ASSERT_TRUE(first.startsWith(expected.chopped(1))) << first.toStdString();
            // The expected text without its '*' is 12 characters long, so mid(12) is the id that
            // the server has just given out.
            id = first.mid(expected.size() - 1);
        } else {
            EXPECT_EQ(first, expected);
        }
        if (l.contains == nullptr)
            continue;
        // Reads the list to its end even once the wanted line has come by; lines left over would
        // be taken for the reply to the next request.
        QList<QByteArray> lines;
        for (QByteArray line = client.readLine(); !line.isEmpty() && !line.startsWith("END LIST");
             line = client.readLine())
            lines << line;
        EXPECT_TRUE(lines.contains(QByteArray(l.contains))) << lines.join('|').toStdString();
    }
    ASSERT_EQ(executor.startedNow().size(), 1U);
}

TEST(NutManufacturer, ServedFromTheSettingOnlyWhenGiven)
{
    UnitSnapshot unit;
    test::fillConnectedUnit(unit);
    // Asks nutVariables() directly, with no server running. It holds the unit by reference, so a
    // call made after the manufacturer is set sees it; nullopt means the variable is not listed at
    // all.
    const auto value = [&](const char *name) -> std::optional<QByteArray> {
        for (const NutVariable &v : nutVariables(unit, false)) {
            if (v.name == name)
                return v.value;
        }
        return std::nullopt;
    };
    EXPECT_FALSE(value("ups.mfr")) << "empty by default: the unit does not say it";
    EXPECT_FALSE(value("device.mfr"));
    unit.manufacturer = QStringLiteral("Acme");
    // One setting feeds both names.
    EXPECT_EQ(value("ups.mfr"), QByteArray("Acme"));
    EXPECT_EQ(value("device.mfr"), QByteArray("Acme"));
}

TEST(NutUnitTexts, NominalVoltageTestIntervalAndAlarmsFromWhatTheUnitSaid)
{
    struct Case
    {
        const char *status;   // "Q"
        const char *interval; // "E"
        const char *alarm;    // ups.alarm; "" left out
        const char *seconds;  // ups.test.interval; "" left out
    };
    // The interval is multiplied by 3600: 336 gives 1209600 and 168 gives 604800. OFF becomes 0,
    // while "ON " gives no variable. Status 88 and 28 each raise one alarm; A8 has the bits of
    // both and gives both texts, battery first, with a space between.
    const Case cases[] = {
        {"08", "336", "", "1209600"},
        {"88", "168", "Replace battery!", "604800"},
        {"28", "OFF", "Overload!", "0"},
        {"A8", "ON ", "Replace battery! Overload!", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        UnitSnapshot unit;
        test::fillConnectedUnit(unit);
        // Keys differ by case: 'g' holds the nominal voltage here, while the next test puts the
        // transfer code under 'G'. The leading zero of 024 must be gone from the served 24.
        unit.replies['g'] = UnitReading{QStringLiteral("024"), {}, {}};
        // Replaces only the raw text and keeps the rest of the filled reading, whereas 'g' and 'E'
        // get a whole new one.
        unit.replies['Q'].raw = QString::fromLatin1(c.status);
        unit.replies['E'] = UnitReading{QString::fromLatin1(c.interval), {}, {}};
        std::map<QByteArray, QByteArray> values;
        for (const NutVariable &v : nutVariables(unit, false))
            values[v.name] = v.value;
        EXPECT_EQ(values["battery.voltage.nominal"], "24");
        // count() looks first because operator[] would add a missing name to the map; a variable
        // left out is compared as an empty text.
        EXPECT_EQ(values.count("ups.alarm") ? values["ups.alarm"] : QByteArray(), QByteArray(c.alarm));
        EXPECT_EQ(values.count("ups.test.interval") ? values["ups.test.interval"] : QByteArray(),
                  QByteArray(c.seconds));
    }
}

TEST(NutUnitTexts, TransferReasonAndTestResultFromTheUnitsCodes)
{
    struct Case
    {
        const char *transfer; // "G"
        const char *reason;   // input.transfer.reason; "" left out
        const char *test;     // "X"
        const char *result;   // ups.test.result; "" left out
    };
    // Each row pairs two independent codes, one for the transfer and one for the test. NO is an
    // answer with a text of its own, while NA, in either place, leaves the variable out.
    const Case cases[] = {
        {"O", "no transfer since power-on", "NO", "No test results"},
        {"L", "low input voltage", "OK", "Passed"},
        {"S", "self test or simulated power failure", "BT", "Failed: battery capacity"},
        {"NA", "", "NA", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.transfer);
        UnitSnapshot unit;
        test::fillConnectedUnit(unit);
        // Were it left set, a result could not be put down to the 'X' reply alone.
        unit.selfTestResult.clear(); // nothing of the window's own
        unit.replies['G'] = UnitReading{QString::fromLatin1(c.transfer), {}, {}};
        unit.replies['X'] = UnitReading{QString::fromLatin1(c.test), {}, {}};
        std::map<QByteArray, QByteArray> values;
        for (const NutVariable &v : nutVariables(unit, false))
            values[v.name] = v.value;
        EXPECT_EQ(values.count("input.transfer.reason") ? values["input.transfer.reason"] : QByteArray(),
                  QByteArray(c.reason));
        EXPECT_EQ(values.count("ups.test.result") ? values["ups.test.result"] : QByteArray(),
                  QByteArray(c.result));
    }
}
