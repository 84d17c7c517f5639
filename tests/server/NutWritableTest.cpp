// The unit's settings over the NUT protocol: the writable variables, their choices from the
// unit's own list, the refusals before anything goes out, and Debian's upsrw.
#include "server/NutWritable.h"

#include "NutRemoteFixture.h"
#include "commands/RemoteService.h"
#include "protocol/EepromChoices.h"
#include "sim/UnitTables.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using namespace kestrel;
using kestrel::test::LineClient;
using kestrel::test::waitUntil;

namespace {

// Stands for the window: refuses while `busy`, keeps what it was asked and ends it at once.
class SettingExecutor : public RemoteExecutor
{
public:
    // The request is ignored: `busy` alone decides, and an empty optional means go ahead. The text
    // returned here ends up in the log, while the client reads a plain ERR SET-FAILED.
    std::optional<QString> remoteRefusal(const RemoteRequest &) override
    {
        std::lock_guard lock(mutex);
        if (busy)
            return QStringLiteral("в окне открыта панель настройки");
        return std::nullopt;
    }
    // Records the request and copies `reach` under the lock, then calls `done` after the lock is
    // released. std::mutex is not recursive, so a callback that came back to this executor with
    // the lock held would deadlock.
    void startRemote(const RemoteRequest &request, std::function<void(bool)> done) override
    {
        bool reached = true;
        {
            std::lock_guard lock(mutex);
            started.push_back(request);
            reached = reach;
        }
        // Runs before startRemote returns, so the outcome is known at once and a test can ask GET
        // TRACKING a single time without polling.
        done(reached);
    }
    // Hands out a copy made under the lock, so a test can count and index the requests without
    // holding the mutex.
    std::vector<RemoteRequest> startedNow()
    {
        std::lock_guard lock(mutex);
        return started;
    }

    // Guards the three fields below. A test takes it to change `busy` or `reach`, and must let it
    // go before its next request, because the methods above take it too.
    std::mutex mutex;
    bool busy = false;
    bool reach = true; // the unit reads the value asked for in the end
    std::vector<RemoteRequest> started;
};

// Adds raw replies in the unit's own notation to a connected unit. The listing test expects them
// converted: "02" under 'q' is served as 120 (2 * 60), "336" under 'E' as 1209600 (336 * 3600),
// and "020" under 'p' as 20.
void fillUnitWithSettings(UnitSnapshot &s)
{
    test::fillConnectedUnit(s);
    // Replaces whatever reply the connected unit already had under that character, and leaves the
    // other two parts of the reading empty.
    const auto set = [&](char c, const QByteArray &raw) {
        s.replies[c] = UnitReading{QString::fromLatin1(raw), {}, {}};
    };
    set('b', "50.9.D");
    set('k', "0");
    set('e', "00");
    set('q', "02");
    set('p', "020");
    set('r', "000");
    set('E', "336");
    set(kEepromChoicesQuery, sim::eepromChoicesReply());
}

// Two users whose rights do not overlap: admin may set variables, tester may run each command but
// set nothing. A refusal for tester therefore shows that the right to run commands does not bring
// the right to set.
ServerSettings settingsWithSetRight()
{
    ServerSettings s = test::loopbackSettings();
    ServerUser admin{QStringLiteral("admin"), QStringLiteral("s3cret-pw"), false};
    // Has to come before push_back, which stores a copy; a change to `admin` afterwards would not
    // reach the settings.
    admin.maySet = true;
    s.users.push_back(admin);
    ServerUser tester{QStringLiteral("tester"), QStringLiteral("t-pw"), false};
    tester.allInstcmds = true; // commands, but no settings
    s.users.push_back(tester);
    return s;
}

class NutWritableTest : public test::NutRemoteFixture
{
protected:
    void SetUp() override { startServer(executor, settingsWithSetRight(), fillUnitWithSettings); }
    // Every line of a BEGIN ... END answer, the two ends included.
    static QList<QByteArray> block(LineClient &client, const QByteArray &request)
    {
        // The request goes out once; ask returns the first line of the answer and the loop fetches
        // the rest.
        QList<QByteArray> lines{client.ask(request)};
        // An ERR answer is a single line with no END after it, and an empty line is taken as the
        // end too. Without these two checks a refused request would keep the loop reading for an
        // END that does not come.
        while (!lines.back().startsWith("END") && !lines.back().startsWith("ERR") && !lines.back().isEmpty())
            lines << client.readLine();
        return lines;
    }

    // GoogleTest builds a new fixture for each test, so the list of requests starts empty and both
    // flags start at their defaults.
    SettingExecutor executor;
};

} // namespace

// Compares whole answers, so a missing, extra or misplaced line fails as well as a wrong value.
TEST_F(NutWritableTest, ListsTheSettingsTheirTypesAndTheUnitsOwnChoices)
{
    LineClient client(server->port());
    const QList<QByteArray> rw = block(client, "LIST RW kestrel");
    // The names come in alphabetical order and the values in NUT's units, converted from the raw
    // replies of fillUnitWithSettings.
    EXPECT_EQ(rw, (QList<QByteArray>{
                      "BEGIN LIST RW kestrel",
                      "RW kestrel battery.alarm.threshold \"0\"",
                      "RW kestrel battery.charge.restart \"0\"",
                      "RW kestrel battery.date \"05/14/21\"",
                      "RW kestrel battery.runtime.low \"120\"",
                      "RW kestrel input.sensitivity \"H\"",
                      "RW kestrel input.transfer.high \"253\"",
                      "RW kestrel input.transfer.low \"208\"",
                      "RW kestrel ups.delay.shutdown \"20\"",
                      "RW kestrel ups.delay.start \"0\"",
                      "RW kestrel ups.id \"UPS_IDEN\"",
                      "RW kestrel ups.test.interval \"1209600\"",
                      "END LIST RW kestrel",
                  }));

    struct Case
    {
        const char *name;
        const char *type;
        // Order matters, since the whole block is compared: input.transfer.low, for one, runs
        // downwards from 208 to 196.
        QList<QByteArray> choices; // as served
    };
    const Case cases[] = {
        {"input.transfer.high", "ENUM", {"253", "257", "261", "265"}},
        {"input.transfer.low", "ENUM", {"208", "204", "200", "196"}},
        {"input.sensitivity", "ENUM", {"H", "M", "L", "A"}},
        {"battery.alarm.threshold", "ENUM", {"0", "T", "L", "N"}},
        {"battery.charge.restart", "ENUM", {"0", "15", "50", "90"}},
        {"battery.runtime.low", "ENUM", {"120", "300", "420", "600"}},
        {"ups.delay.shutdown", "ENUM", {"20", "180", "300", "600"}},
        {"ups.delay.start", "ENUM", {"0", "60", "180", "300"}},
        // "ON" (at power-on) is no interval in seconds: not offered.
        {"ups.test.interval", "ENUM", {"1209600", "604800", "0"}},
        {"ups.id", "STRING:8", {}},
        {"battery.date", "STRING:8", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray name(c.name);
        EXPECT_EQ(client.ask("GET TYPE kestrel " + name), "TYPE kestrel " + name + " RW " + c.type);
        // For the two STRING variables `choices` is empty, so the expected block is just its BEGIN
        // and END lines: LIST ENUM on them is answered with an empty list, not an error.
        QList<QByteArray> expected{"BEGIN LIST ENUM kestrel " + name};
        for (const QByteArray &v : c.choices)
            expected << "ENUM kestrel " + name + " \"" + v + '"';
        expected << "END LIST ENUM kestrel " + name;
        EXPECT_EQ(block(client, "LIST ENUM kestrel " + name), expected);
        // Just the start of the answer and the opening quote are checked, which leaves the wording
        // of the descriptions free to change.
        EXPECT_TRUE(client.ask("GET DESC kestrel " + name).startsWith("DESC kestrel " + name + " \""));
    }
    // A variable that only reads keeps its type.
    EXPECT_EQ(client.ask("GET TYPE kestrel ups.model"), "TYPE kestrel ups.model STRING:64");
}

// Follows a value from SET VAR through the server to the executor, then back to the client as a
// tracking result.
TEST_F(NutWritableTest, EachAcceptedValueAsksForTheUnitsOwnValue)
{
    struct Case
    {
        const char *name;
        const char *value;
        char unitCommand;
        // The value in the unit's notation, which may differ from the one the client sends.
        const char *unitValue;
    };
    // The conversions run opposite to those of the listing: 604800 seconds become "168" (divided
    // by 3600), 300 become "05" (divided by 60, two digits), 60 becomes "060" (three digits), and
    // an interval of 0 becomes "OFF". The other values pass through unchanged.
    const Case cases[] = {
        {"input.transfer.high", "261", 'u', "261"}, {"input.transfer.low", "196", 'l', "196"},
        {"input.sensitivity", "L", 's', "L"},       {"ups.test.interval", "604800", 'E', "168"},
        {"ups.test.interval", "0", 'E', "OFF"},     {"ups.delay.shutdown", "180", 'p', "180"},
        {"ups.delay.start", "60", 'r', "060"},      {"battery.charge.restart", "15", 'e', "15"},
        {"battery.runtime.low", "300", 'q', "05"},  {"battery.alarm.threshold", "N", 'k', "N"},
        {"ups.id", "ROOM 2", 'c', "ROOM 2"},        {"battery.date", "12/01/26", 'x', "12/01/26"},
    };
    auto client = as("admin", "s3cret-pw");
    // Without tracking, a SET VAR that is accepted gets a plain OK and there is no id to ask about
    // later.
    ASSERT_EQ(client->ask("SET TRACKING ON"), "OK");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.value);
        // The executor keeps its requests from one case to the next, so the count is compared
        // before and after to show that each SET VAR starts exactly one.
        const std::size_t before = executor.startedNow().size();
        const QByteArray answer =
            client->ask(QByteArray("SET VAR kestrel ") + c.name + " \"" + c.value + '"');
        // Must hold before the id is cut out: "OK TRACKING " is 12 characters long, which is why
        // mid(12) yields the id.
        ASSERT_TRUE(answer.startsWith("OK TRACKING ")) << answer.toStdString();
        EXPECT_EQ(client->ask("GET TRACKING " + answer.mid(12)), "SUCCESS");
        const std::vector<RemoteRequest> started = executor.startedNow();
        // An assertion that stops the test, because back() on an empty vector is undefined.
        ASSERT_EQ(started.size(), before + 1);
        EXPECT_TRUE(started.back().setting);
        EXPECT_EQ(started.back().command, c.name);
        EXPECT_EQ(started.back().unitCommand, c.unitCommand);
        EXPECT_EQ(started.back().unitValue, c.unitValue);
        EXPECT_EQ(started.back().user, QStringLiteral("admin"));
    }
    // The log names the user, the address and the value as the client wrote it. This is the entry
    // of the first case.
    EXPECT_TRUE(messagesNow().contains(
        QStringLiteral("Команда по сети от admin@127.0.0.1: input.transfer.high = 261")));

    // A value the unit never reads after a whole turn of its list: the tracking says so.
    {
        // The inner scope frees the mutex before the next request; startRemote needs it and would
        // otherwise block while the test waits for the answer.
        std::lock_guard lock(executor.mutex);
        executor.reach = false;
    }
    // The SET VAR itself is still accepted, as the value is in the unit's list. The failure shows
    // up in the tracking result alone.
    const QByteArray missed = client->ask("SET VAR kestrel input.transfer.high \"265\"");
    ASSERT_TRUE(missed.startsWith("OK TRACKING ")) << missed.toStdString();
    EXPECT_EQ(client->ask("GET TRACKING " + missed.mid(12)), "ERR SET-FAILED");
}

// Goes through the refusals by cause, from login and rights to the value itself, and checks that
// none of them reaches startRemote.
TEST_F(NutWritableTest, RefusalsSendNothing)
{
    struct Case
    {
        const char *name;
        QByteArray user; // empty: no USERNAME
        QByteArray password;
        QByteArray line;
        QByteArray answer;
        const char *logged; // part of the log line; null: none
    };
    // Each line is wrong in one way. 258 lies between the offered 257 and 261, "NINE CHRS" has
    // nine characters where STRING:8 allows eight, and "Щит" is short enough, so it is refused for
    // its letters and not for its length.
    const Case cases[] = {
        {"not logged in",
         {},
         {},
         "SET VAR kestrel input.transfer.high \"257\"",
         "ERR USERNAME-REQUIRED",
         "без входа"},
        {"no right", "tester", "t-pw", "SET VAR kestrel input.transfer.high \"257\"", "ERR ACCESS-DENIED",
         "tester"},
        {"wrong password", "admin", "nope", "SET VAR kestrel input.transfer.high \"257\"",
         "ERR ACCESS-DENIED", "неверное имя или пароль"},
        {"outside the unit's list", "admin", "s3cret-pw", "SET VAR kestrel input.transfer.high \"258\"",
         "ERR INVALID-VALUE", nullptr},
        {"at-power-on has no seconds", "admin", "s3cret-pw", "SET VAR kestrel ups.test.interval \"ON\"",
         "ERR INVALID-VALUE", nullptr},
        {"a text too long", "admin", "s3cret-pw", "SET VAR kestrel ups.id \"NINE CHRS\"", "ERR TOO-LONG",
         nullptr},
        {"a character the unit cannot keep", "admin", "s3cret-pw", "SET VAR kestrel ups.id \"Щит\"",
         "ERR INVALID-VALUE", nullptr},
        {"a variable that only reads", "admin", "s3cret-pw", "SET VAR kestrel ups.model \"X\"",
         "ERR READONLY", nullptr},
        {"another UPS", "admin", "s3cret-pw", "SET VAR other input.transfer.high \"257\"", "ERR UNKNOWN-UPS",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, since the user name and password belong to the session
        // and would carry over into the case without a login.
        LineClient client(server->port());
        if (!c.user.isEmpty()) {
            // Both commands are answered OK even for the wrong password; the check comes with the
            // SET VAR that follows.
            ASSERT_EQ(client.ask("USERNAME " + c.user), "OK");
            ASSERT_EQ(client.ask("PASSWORD " + c.password), "OK");
        }
        EXPECT_EQ(client.ask(c.line), c.answer);
        if (c.logged != nullptr) {
            // Polls, because the log entry may appear after the client has its answer.
            EXPECT_TRUE(waitUntil([&] {
                return messagesNow().filter(QString::fromUtf8(c.logged)).size() > 0 &&
                       messagesNow().filter(QStringLiteral("SET VAR")).size() > 0;
            }));
        }
    }
    // Checked once for the whole table: a request from any case above would still be in the list.
    EXPECT_TRUE(executor.startedNow().empty());

    // The window busy with another action or a panel: ERR SET-FAILED, logged with why.
    {
        std::lock_guard lock(executor.mutex);
        executor.busy = true;
    }
    // This session has the right to set and stays open to the end of the test, so the refusals
    // below have other causes than the login.
    auto client = as("admin", "s3cret-pw");
    // 257 is a valid choice, so the refusal comes from remoteRefusal. It arrives as the direct
    // answer, unlike a value that was sent and not reached, which is reported through tracking.
    EXPECT_EQ(client->ask("SET VAR kestrel input.transfer.high \"257\""), "ERR SET-FAILED");
    EXPECT_TRUE(executor.startedNow().empty());
    EXPECT_TRUE(
        waitUntil([&] { return !messagesNow().filter(QStringLiteral("панель настройки")).isEmpty(); }));

    // Before the unit's list has been read no choice can be checked: nothing goes out.
    {
        std::lock_guard lock(executor.mutex);
        executor.busy = false;
    }
    // Takes away just the reply that holds the choices. The value sent next is the same 257 as
    // before, so the changed answer is due to the missing list.
    unit.update([](UnitSnapshot &s) { s.replies.erase(kEepromChoicesQuery); });
    EXPECT_EQ(client->ask("SET VAR kestrel input.transfer.high \"257\""), "ERR INVALID-VALUE");
    EXPECT_TRUE(executor.startedNow().empty());
}

TEST_F(NutWritableTest, DebianUpsrwListsAndSets)
{
    // Searches the PATH and gives an empty string when the program is absent; the test is then
    // skipped, not failed.
    const QString upsrw = QStandardPaths::findExecutable(QStringLiteral("upsrw"));
    if (upsrw.isEmpty())
        GTEST_SKIP() << "upsrw not found: install Debian's nut-client";
    const QString target = QStringLiteral("kestrel@127.0.0.1:%1").arg(server->port());
    QProcess process;
    // Without -s, upsrw lists the writable variables and their choices.
    process.start(upsrw, {QStringLiteral("-u"), QStringLiteral("admin"), QStringLiteral("-p"),
                          QStringLiteral("s3cret-pw"), target});
    // False on a timeout of 20 seconds or a failed start, and in both cases the exit code and
    // output below would mean nothing.
    ASSERT_TRUE(process.waitForFinished(20'000));
    const QString listed = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("[input.transfer.high]"))) << listed.toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("Option: \"257\""))) << listed.toStdString();
    // SELECTED marks the choice equal to the current value, here the unit's 253.
    EXPECT_TRUE(listed.contains(QStringLiteral("Option: \"253\" SELECTED"))) << listed.toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("[ups.id]"))) << listed.toStdString();

    // The same QProcess can be started again because its first run has finished. With -w, upsrw
    // waits for the tracking result and prints it, hence the SUCCESS expected below.
    process.start(upsrw, {QStringLiteral("-s"), QStringLiteral("input.transfer.high=257"),
                          QStringLiteral("-u"), QStringLiteral("admin"), QStringLiteral("-p"),
                          QStringLiteral("s3cret-pw"), QStringLiteral("-w"), target});
    ASSERT_TRUE(process.waitForFinished(20'000));
    // Joins both streams, so the check does not depend on which one upsrw writes the result to.
    const QString out = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("SUCCESS"))) << out.toStdString();
    // Exactly one request also shows that the listing before it started none.
    ASSERT_EQ(executor.startedNow().size(), 1U);
    EXPECT_EQ(executor.startedNow()[0].unitValue, "257");

    // A value outside the unit's list: upsrw fails, nothing goes out.
    process.start(upsrw,
                  {QStringLiteral("-s"), QStringLiteral("input.transfer.high=300"), QStringLiteral("-u"),
                   QStringLiteral("admin"), QStringLiteral("-p"), QStringLiteral("s3cret-pw"), target});
    ASSERT_TRUE(process.waitForFinished(20'000));
    // 300 is not among 253, 257, 261 and 265, so the server refuses it and upsrw reports that
    // through its exit code.
    EXPECT_NE(process.exitCode(), 0);
    // Still the one request from the run before.
    EXPECT_EQ(executor.startedNow().size(), 1U);
}
