/*
 * Checks the text layer of the NUT server without a socket, a thread or a real clock. The first
 * tests call the line splitter, the value quoter and the password comparison directly. The others
 * go through the NutReplies fixture, whose ask() hands one request line to nutAnswer with a unit
 * snapshot, settings, a session and a login list held as plain members. Tests change those members
 * between requests and compare the reply text, and some also look at the flags in the reply or
 * session. The session carries user name, password and login from one request to the next, so the
 * order of requests matters.
 */
#include "server/NutProtocol.h"

#include "NutFixture.h"

#include <gtest/gtest.h>
#include <vector>

using namespace kestrel;

namespace {

// One request line with the words it must split into.
struct SplitCase
{
    // A C string, so it ends at the first NUL; the line with a NUL inside is checked apart from
    // the table.
    const char *line;
    // nullopt means the line is malformed, an open quote or a lone backslash at the end. An empty
    // list means a well-formed line without words, and the two must stay distinct.
    std::optional<QList<QByteArray>> words;
};

// Quotes group characters and a backslash takes the next one literally; neither mark reaches the
// word itself.
TEST(NutLine, SplitsWordsWithQuotesAndBackslashes)
{
    // Quotes may open and close inside a word: a"b c"d is one word, ab cd, because only a blank
    // outside quotes ends a word. A pair of quotes with nothing between still makes a word, so
    // USERNAME "" has two words, the second empty.
    const SplitCase cases[] = {
        {"GET VAR kestrel ups.status", QList<QByteArray>{"GET", "VAR", "kestrel", "ups.status"}},
        {"  LIST   UPS  ", QList<QByteArray>{"LIST", "UPS"}},
        {"PASSWORD \"two words\"", QList<QByteArray>{"PASSWORD", "two words"}},
        {"PASSWORD \"a \\\"quoted\\\" b\"", QList<QByteArray>{"PASSWORD", "a \"quoted\" b"}},
        {"PASSWORD back\\\\slash", QList<QByteArray>{"PASSWORD", "back\\slash"}},
        {"PASSWORD esc\\ aped", QList<QByteArray>{"PASSWORD", "esc aped"}},
        {"USERNAME \"\"", QList<QByteArray>{"USERNAME", ""}},
        {"a\"b c\"d", QList<QByteArray>{"ab cd"}},
        {"\tVER\t", QList<QByteArray>{"VER"}},
        {"", QList<QByteArray>{}},
        {"PASSWORD \"open", std::nullopt},
        {"PASSWORD ends\\", std::nullopt},
    };
    // The comparison is between optionals, so an empty list returned for an unclosed quote would
    // not pass for nullopt.
    for (const SplitCase &c : cases)
        EXPECT_EQ(splitNutLine(QByteArrayView(c.line)), c.words) << c.line;
    // Bytes that are not text pass through as they are.
    const QByteArray odd("USERNAME \xff\x00z", 12);
    // The lengths are explicit because a NUL would end the literal early: 9 bytes of "USERNAME "
    // and 3 more make the 12. The second word must keep all 3, NUL included.
    EXPECT_EQ(splitNutLine(odd), (QList<QByteArray>{"USERNAME", QByteArray("\xff\x00z", 3)}));
}

// quoteNutValue wraps a value in quotes and puts a backslash before each quote and backslash in
// it, which is what splitNutLine takes off again.
TEST(NutLine, QuotesValuesSoTheyReadBackAsOneWord)
{
    EXPECT_EQ(quoteNutValue("230.1"), "\"230.1\"");
    EXPECT_EQ(quoteNutValue("say \"hi\" \\ bye"), "\"say \\\"hi\\\" \\\\ bye\"");
    // A line feed inside a value would end the reply line early for the client, so it becomes a
    // space, and so does a NUL.
    EXPECT_EQ(quoteNutValue(QByteArray("a\nb\0c", 5)), "\"a b c\"");
    const QByteArray value = "x \"y\" \\z";
    // The round trip ties the two functions together: a change to the escaping in one of them
    // alone fails here, even if its own table were changed to match.
    EXPECT_EQ(splitNutLine("VAR " + quoteNutValue(value)), (QList<QByteArray>{"VAR", value}));
}

// Equality must hold over the whole length: a difference in the last byte, one byte more and an
// empty guess are all refused.
TEST(NutLine, ComparesSecretsByContentAndLength)
{
    EXPECT_TRUE(sameSecret("secret", "secret"));
    EXPECT_FALSE(sameSecret("secret", "secreT"));
    EXPECT_FALSE(sameSecret("secret", "secret1"));
    EXPECT_FALSE(sameSecret("secret", ""));
    // Two bytes, a and NUL, against one. A comparison that stopped at the NUL would call them
    // equal.
    EXPECT_FALSE(sameSecret(QByteArray("a\0", 2), "a"));
    // Two empty secrets count as equal, so sameSecret does not itself refuse an empty password.
    EXPECT_TRUE(sameSecret("", ""));
}

// Gives each test a connected unit with a full poll list, the two loopback users and a session in
// which nothing has been said yet. GoogleTest builds a new fixture for every test, so changes to
// these members do not leak into the next one.
class NutReplies : public ::testing::Test
{
protected:
    NutReplies() { test::fillConnectedUnit(unit); }

    // Answers one line in the current session and keeps the whole reply in `last`, so that a test
    // can look at its flags afterwards. `fsd` stands for a forced shutdown already in force; an
    // FSD request made through ask() does not turn it on for later calls.
    QByteArray ask(const QByteArray &line, bool fsd = false)
    {
        // Built anew for each request, so it reflects what the test has just changed. No current
        // time is given, and the readings of fillConnectedUnit carry none, so age plays no part
        // here. "9.9" is the version that VER must repeat.
        const NutContext context{unit, settings, fsd, logins, "9.9"};
        last = nutAnswer(line, session, context);
        return last.text;
    }

    // Tests edit the replies in place, under the command character that fetched each of them.
    UnitSnapshot unit;
    // Users: monuser with password secret may be primary, reader with password look may not.
    ServerSettings settings = test::loopbackSettings();
    // Lives across ask() calls as one connection would; assigning {} starts a new connection.
    NutSession session;
    // Addresses of the logged-in clients, as NUMLOGINS counts them and LIST CLIENT names them. A
    // successful LOGIN does not add to it, so tests fill it by hand.
    QList<QByteArray> logins;
    // The reply to the latest ask(), with its flags; the next ask() replaces it.
    NutReply last;
};

// A request and what must come back.
struct ReplyCase
{
    const char *request;
    // The whole reply with its line feeds, or only its beginning where the test compares with
    // startsWith.
    const char *reply;
};

// Covers the path from a raw unit reply to a NUT variable, then the other requests that need no
// login.
TEST_F(NutReplies, AnswersReadingsWithStandardNamesAndPlainNumbers)
{
    // Some values are converted on the way: the runtime "0042:" is minutes and becomes 42 * 60 =
    // 2520 seconds, the load "009.1" loses its leading zeros, and register "08" becomes OL. The
    // rows share one session and none of them sets a user name; a USERNAME row added here would
    // change the rows after it that expect USERNAME-REQUIRED.
    const ReplyCase cases[] = {
        {"GET VAR kestrel ups.status", "VAR kestrel ups.status \"OL\"\n"},
        {"GET VAR kestrel battery.charge", "VAR kestrel battery.charge \"100.0\"\n"},
        {"GET VAR kestrel battery.voltage", "VAR kestrel battery.voltage \"27.87\"\n"},
        {"GET VAR kestrel battery.runtime", "VAR kestrel battery.runtime \"2520\"\n"},
        {"GET VAR kestrel battery.date", "VAR kestrel battery.date \"05/14/21\"\n"},
        {"GET VAR kestrel input.voltage", "VAR kestrel input.voltage \"231.8\"\n"},
        {"GET VAR kestrel input.frequency", "VAR kestrel input.frequency \"50.00\"\n"},
        {"GET VAR kestrel input.transfer.low", "VAR kestrel input.transfer.low \"208\"\n"},
        {"GET VAR kestrel input.transfer.high", "VAR kestrel input.transfer.high \"253\"\n"},
        {"GET VAR kestrel input.sensitivity", "VAR kestrel input.sensitivity \"H\"\n"},
        {"GET VAR kestrel output.voltage", "VAR kestrel output.voltage \"229.6\"\n"},
        {"GET VAR kestrel ups.load", "VAR kestrel ups.load \"9.1\"\n"},
        {"GET VAR kestrel ups.temperature", "VAR kestrel ups.temperature \"36.0\"\n"},
        {"GET VAR kestrel ups.model", "VAR kestrel ups.model \"Smart 700\"\n"},
        {"GET VAR kestrel ups.serial", "VAR kestrel ups.serial \"WS9643050926\"\n"},
        {"GET VAR kestrel ups.mfr.date", "VAR kestrel ups.mfr.date \"11/29/96\"\n"},
        {"GET VAR kestrel ups.id", "VAR kestrel ups.id \"UPS_IDEN\"\n"},
        {"GET VAR kestrel ups.firmware", "VAR kestrel ups.firmware \"GWD\"\n"},
        {"GET VAR kestrel ups.test.result", "VAR kestrel ups.test.result \"Passed\"\n"}, // "OK" in words
        {"GET VAR kestrel device.type", "VAR kestrel device.type \"ups\"\n"},
        {"GET VAR kestrel device.model", "VAR kestrel device.model \"Smart 700\"\n"},
        {"GET VAR kestrel device.serial", "VAR kestrel device.serial \"WS9643050926\"\n"},
        {"GET VAR kestrel driver.name", "VAR kestrel driver.name \"kestrel\"\n"},
        {"get var kestrel ups.load", "VAR kestrel ups.load \"9.1\"\n"},
        {"GET VAR \"kestrel\" \"ups.load\"", "VAR kestrel ups.load \"9.1\"\n"},
        {"GET VAR kestrel ups.nothing", "ERR VAR-NOT-SUPPORTED\n"},
        {"GET VAR other ups.load", "ERR UNKNOWN-UPS\n"},
        {"GET VAR kestrel", "ERR INVALID-ARGUMENT\n"},
        {"GET TYPE kestrel ups.load", "TYPE kestrel ups.load NUMBER\n"},
        {"GET TYPE kestrel ups.model", "TYPE kestrel ups.model STRING:64\n"},
        {"GET DESC kestrel battery.runtime", "DESC kestrel battery.runtime \"Battery runtime (seconds)\"\n"},
        {"GET DESC kestrel no.such", "ERR VAR-NOT-SUPPORTED\n"},
        {"GET UPSDESC kestrel", "UPSDESC kestrel \"Kestrel: Smart 700 on COM2\"\n"},
        {"GET NUMLOGINS kestrel", "NUMLOGINS kestrel 0\n"},
        {"GET CMDDESC kestrel shutdown.return", "ERR CMD-NOT-SUPPORTED\n"},
        {"LIST UPS", "BEGIN LIST UPS\nUPS kestrel \"Kestrel: Smart 700 on COM2\"\nEND LIST UPS\n"},
        // The settings read so far, writable; the others once read.
        {"LIST RW kestrel",
         "BEGIN LIST RW kestrel\nRW kestrel battery.date \"05/14/21\"\nRW kestrel input.sensitivity \"H\"\n"
         "RW kestrel input.transfer.high \"253\"\nRW kestrel input.transfer.low \"208\"\n"
         "RW kestrel ups.id \"UPS_IDEN\"\nEND LIST RW kestrel\n"},
        {"LIST CMD kestrel",
         "BEGIN LIST CMD kestrel\nCMD kestrel calibrate.start\nCMD kestrel calibrate.stop\n"
         "CMD kestrel test.battery.start\nCMD kestrel test.failure.start\n"
         "CMD kestrel test.panel.start\nEND LIST CMD kestrel\n"},
        {"LIST CLIENT kestrel", "BEGIN LIST CLIENT kestrel\nEND LIST CLIENT kestrel\n"},
        {"LIST VAR other", "ERR UNKNOWN-UPS\n"},
        // No choices until the unit's list of permitted values has been read.
        {"LIST ENUM kestrel input.sensitivity",
         "BEGIN LIST ENUM kestrel input.sensitivity\nEND LIST ENUM kestrel input.sensitivity\n"},
        {"LIST", "ERR INVALID-ARGUMENT\n"},
        {"VER", "Kestrel 9.9 (NUT network protocol 1.3)\n"},
        {"NETVER", "1.3\n"},
        {"HELP", "Commands: HELP VER GET LIST SET INSTCMD LOGIN LOGOUT USERNAME PASSWORD STARTTLS\n"},
        {"STARTTLS", "ERR FEATURE-NOT-CONFIGURED\n"},
        {"SET VAR kestrel input.transfer.low 196", "ERR USERNAME-REQUIRED\n"}, // nothing before a login
        {"INSTCMD kestrel test.battery.start", "ERR USERNAME-REQUIRED\n"},     // nothing before a login
        {"SHUTDOWN", "ERR UNKNOWN-COMMAND\n"},
        {"", "ERR UNKNOWN-COMMAND\n"},
        {"GET VAR \"kestrel", "ERR INVALID-ARGUMENT\n"},
        {"LOGIN kestrel", "ERR USERNAME-REQUIRED\n"},
        {"FSD kestrel", "ERR USERNAME-REQUIRED\n"},
        {"PRIMARY kestrel", "ERR USERNAME-REQUIRED\n"},
    };
    for (const ReplyCase &c : cases)
        EXPECT_EQ(ask(c.request), QByteArray(c.reply)) << c.request;
}

// The replies NUT's own upsd (2.8.0, apcsmart driver on the simulated unit) gave to the same
// requests, one session per group; where a reply carries the unit's data only its first words
// are compared. upsd names the UPS without case and asks for the user name, then the password,
// before it looks at either.
TEST_F(NutReplies, ErrorWordsAreUpsdsInEachSessionState)
{
    // Each inner list is one connection and its order is part of the case. A refused request
    // leaves the session as it was: after LOGIN nosuch the same client can still log in, and
    // USERNAME a b does not use up the one user name it may set. Where a reply names the UPS, it
    // repeats the spelling of the request, as in NUMLOGINS KESTREL.
    const std::vector<std::vector<ReplyCase>> sessions = {
        {{"FSD kestrel", "ERR USERNAME-REQUIRED"},
         {"PRIMARY kestrel", "ERR USERNAME-REQUIRED"},
         {"LOGIN kestrel", "ERR USERNAME-REQUIRED"},
         {"MASTER kestrel", "ERR USERNAME-REQUIRED"}},
        {{"USERNAME monuser", "OK"},
         {"FSD kestrel", "ERR PASSWORD-REQUIRED"},
         {"PRIMARY kestrel", "ERR PASSWORD-REQUIRED"},
         {"LOGIN kestrel", "ERR PASSWORD-REQUIRED"}},
        {{"PASSWORD x", "OK"},
         {"FSD kestrel", "ERR USERNAME-REQUIRED"},
         {"LOGIN kestrel", "ERR USERNAME-REQUIRED"}},
        {{"USERNAME monuser", "OK"}, {"PASSWORD wrong", "OK"}, {"LOGIN kestrel", "ERR ACCESS-DENIED"}},
        {{"USERNAME monuser", "OK"},
         {"PASSWORD secret", "OK"},
         {"LOGIN nosuch", "ERR UNKNOWN-UPS"},
         {"LOGIN KESTREL", "OK"},
         {"LOGIN kestrel", "ERR ALREADY-LOGGED-IN"},
         {"PRIMARY Kestrel", "OK PRIMARY-GRANTED"}},
        {{"USERNAME reader", "OK"}, {"PASSWORD look", "OK"}, {"PRIMARY kestrel", "ERR ACCESS-DENIED"}},
        {{"GET VAR Kestrel ups.status", "VAR Kestrel ups.status"},
         {"GET VAR nosuch ups.status", "ERR UNKNOWN-UPS"},
         {"GET VAR kestrel nosuch", "ERR VAR-NOT-SUPPORTED"},
         {"GET VAR kestrel", "ERR INVALID-ARGUMENT"},
         {"GET", "ERR INVALID-ARGUMENT"},
         {"GET FOO kestrel", "ERR INVALID-ARGUMENT"},
         {"GET NUMLOGINS KESTREL", "NUMLOGINS KESTREL 0"},
         {"GET UPSDESC kestrel", "UPSDESC kestrel"},
         {"GET DESC kestrel ups.status", "DESC kestrel ups.status \"UPS status\""},
         {"GET TYPE kestrel nosuch", "ERR VAR-NOT-SUPPORTED"}},
        {{"LIST", "ERR INVALID-ARGUMENT"},
         {"LIST FOO", "ERR INVALID-ARGUMENT"},
         {"LIST VAR", "ERR INVALID-ARGUMENT"},
         {"LIST VAR nosuch", "ERR UNKNOWN-UPS"},
         {"LIST RW nosuch", "ERR UNKNOWN-UPS"},
         {"LIST CMD nosuch", "ERR UNKNOWN-UPS"},
         {"LIST CLIENT nosuch", "ERR UNKNOWN-UPS"},
         {"LIST VAR KesTrel", "BEGIN LIST VAR KesTrel"},
         {"LIST ENUM kestrel nosuch", "ERR VAR-NOT-SUPPORTED"},
         {"LIST RANGE kestrel nosuch", "ERR VAR-NOT-SUPPORTED"},
         {"LIST ENUM kestrel", "ERR INVALID-ARGUMENT"}},
        {{"STARTTLS", "ERR FEATURE-NOT-CONFIGURED"},
         {"FOO", "ERR UNKNOWN-COMMAND"},
         {"", "ERR UNKNOWN-COMMAND"},
         {"NETVER", "1.3"},
         {"PROTVER", "1.3"},
         {"USERNAME a b", "ERR INVALID-ARGUMENT"},
         {"USERNAME", "ERR INVALID-ARGUMENT"},
         {"USERNAME a", "OK"},
         {"USERNAME b", "ERR ALREADY-SET-USERNAME"},
         {"PASSWORD", "ERR INVALID-ARGUMENT"},
         {"PASSWORD a", "OK"},
         {"PASSWORD b", "ERR ALREADY-SET-PASSWORD"},
         {"LOGIN", "ERR INVALID-ARGUMENT"},
         {"LOGOUT", "OK Goodbye"}},
    };
    for (const std::vector<ReplyCase> &one : sessions) {
        // Without a fresh session the user name of the group before would remain, and the next
        // USERNAME would get ERR ALREADY-SET-USERNAME.
        session = {};
        // A row of plain "OK" accepts any reply that begins so. The condition runs before the
        // failure message is built, so `last` already holds the reply being reported.
        for (const ReplyCase &c : one)
            EXPECT_TRUE(ask(c.request).startsWith(QByteArray(c.reply)))
                << c.request << " -> " << last.text.data();
    }
}

// The model and firmware as the unit gives them, once the server's own reads have asked.
TEST_F(NutReplies, ModelAndFirmwareAreTheUnitsOwnReplies)
{
    // Differs from the reply stored below, so the later checks show which of the two is served.
    unit.model = QStringLiteral("SMART-UPS 700III");
    // Without a 'b' reply the firmware is GWD, which both the 'V' reply and the snapshot's
    // firmware field hold.
    EXPECT_EQ(ask("GET VAR kestrel ups.firmware"), "VAR kestrel ups.firmware \"GWD\"\n");
    unit.replies['\x01'] = UnitReading{QStringLiteral("SMART-UPS 700"), {}, {}};
    unit.replies['b'] = UnitReading{QStringLiteral("52.11.I"), {}, {}};
    // Once there is a reply under '\x01' it wins over unit.model, for ups.model and device.model
    // alike.
    EXPECT_EQ(ask("GET VAR kestrel ups.model"), "VAR kestrel ups.model \"SMART-UPS 700\"\n");
    EXPECT_EQ(ask("GET VAR kestrel device.model"), "VAR kestrel device.model \"SMART-UPS 700\"\n");
    EXPECT_EQ(ask("GET VAR kestrel ups.firmware"), "VAR kestrel ups.firmware \"52.11.I\"\n");
    // NA is the unit's way of saying it has no such value, so the firmware falls back to GWD
    // instead of being served as "NA".
    unit.replies['b'].raw = QStringLiteral("NA");
    EXPECT_EQ(ask("GET VAR kestrel ups.firmware"), "VAR kestrel ups.firmware \"GWD\"\n");
}

// The numbers as the unit wrote them: three decimals stay three, whole numbers stay whole.
TEST_F(NutReplies, NumbersKeepTheUnitsDecimals)
{
    // Leading zeros go and trailing ones stay: "009.10" is served as "9.10". Passing the text
    // through a floating-point number and back would lose that last zero.
    const struct
    {
        // The key in unit.replies whose text the row replaces.
        char command;
        const char *raw;
        const char *name;
        // The text expected between the quotes.
        const char *served;
    } cases[] = {
        {'B', "27.875", "battery.voltage", "27.875"}, {'F', "49.998", "input.frequency", "49.998"},
        {'L', "231.8", "input.voltage", "231.8"},     {'l', "208", "input.transfer.low", "208"},
        {'P', "009.10", "ups.load", "9.10"},
    };
    for (const auto &c : cases) {
        unit.replies[c.command].raw = QString::fromLatin1(c.raw);
        EXPECT_EQ(ask(QByteArray("GET VAR kestrel ") + c.name),
                  QByteArray("VAR kestrel ") + c.name + " \"" + c.served + "\"\n")
            << c.raw;
    }
}

// LIST VAR leaves out a variable that has no value instead of listing it empty, and GET VAR on the
// same name is an error.
TEST_F(NutReplies, ListsEachVariableOnlyOnceRead)
{
    const QByteArray full = ask("LIST VAR kestrel");
    EXPECT_TRUE(full.startsWith("BEGIN LIST VAR kestrel\n"));
    EXPECT_TRUE(full.endsWith("END LIST VAR kestrel\n"));
    // The pattern starts with a line feed, so the BEGIN and END lines are not counted. The 23 are
    // the variables that the table of readings above asks for one by one; a new variable fed by
    // the polled replies changes this number.
    EXPECT_EQ(full.count("\nVAR kestrel "), 23);

    // A unit of which only three replies have come, and one of those is NA.
    UnitSnapshot fresh;
    fresh.link = LinkPhase::Connected;
    fresh.replies['L'] = UnitReading{QStringLiteral("231.8"), {}, {}};
    fresh.replies['P'] = UnitReading{QStringLiteral("NA"), {}, {}};
    // The length of 6 keeps the two NULs in the string; they must be gone from the served serial
    // number.
    fresh.replies['n'] = UnitReading{QString::fromLatin1("WS12\0\0", 6), {}, {}};
    unit = fresh;
    // Names come in alphabetical order. device.type and driver.name need no reply from the unit,
    // and the one serial number feeds both device.serial and ups.serial.
    EXPECT_EQ(ask("LIST VAR kestrel"), "BEGIN LIST VAR kestrel\n"
                                       "VAR kestrel device.serial \"WS12\"\n"
                                       "VAR kestrel device.type \"ups\"\n"
                                       "VAR kestrel driver.name \"kestrel\"\n"
                                       "VAR kestrel input.voltage \"231.8\"\n"
                                       "VAR kestrel ups.serial \"WS12\"\n"
                                       "END LIST VAR kestrel\n");
    EXPECT_EQ(ask("GET VAR kestrel ups.load"), "ERR VAR-NOT-SUPPORTED\n");
    // There is no 'Q' reply yet, so the status is missing like any other variable, not an empty
    // word.
    EXPECT_EQ(ask("GET VAR kestrel ups.status"), "ERR VAR-NOT-SUPPORTED\n");
}

// The 'Q' reply is a register byte in hexadecimal, and each set bit adds a word.
TEST_F(NutReplies, StatusWordsFollowTheRegister)
{
    // For example 50 is 0x40 + 0x10, low battery and on battery, giving OB LB; 88 is 0x80 + 0x08,
    // giving OL RB. The words keep a fixed order with FSD in front. A register of 00 is still a
    // reading, so the status is served with no words in it.
    const struct
    {
        const char *q;
        // Set apart from the register: 08 has no calibration bit, yet with this at 1 the status is
        // OL CAL, the same as for 09.
        int calibrating;
        bool fsd;
        const char *status;
    } cases[] = {
        {"08", 0, false, "OL"},       {"10", 0, false, "OB"},       {"50", 0, false, "OB LB"},
        {"50", 0, true, "FSD OB LB"}, {"88", 0, false, "OL RB"},    {"28", 0, false, "OL OVER"},
        {"0A", 0, false, "OL TRIM"},  {"0C", 0, false, "OL BOOST"}, {"09", 0, false, "OL CAL"},
        {"08", 1, false, "OL CAL"},   {"00", 0, false, ""},
    };
    for (const auto &c : cases) {
        unit.replies['Q'] = UnitReading{QString::fromLatin1(c.q), {}, {}};
        // Written for every row, so the 1 of one row does not carry over to the next.
        unit.calibrating = c.calibrating;
        EXPECT_EQ(ask("GET VAR kestrel ups.status", c.fsd),
                  "VAR kestrel ups.status \"" + QByteArray(c.status) + "\"\n")
            << c.q;
    }
    unit.replies.erase('Q');
    // A forced shutdown must reach the clients even when no status has been read, where without it
    // the variable would be unsupported.
    EXPECT_EQ(ask("GET VAR kestrel ups.status", true), "VAR kestrel ups.status \"FSD\"\n");
}

// The link is looked at only for requests that need the unit's data.
TEST_F(NutReplies, UnitQueriesFailWhileTheLinkIsDownButTheServerStillAnswers)
{
    const struct
    {
        LinkPhase phase;
        // Lost means there was data and it is old; Searching means there is no unit to have data
        // from. Clients are told which.
        const char *error;
    } phases[] = {{LinkPhase::Lost, "ERR DATA-STALE\n"},
                  {LinkPhase::Searching, "ERR DRIVER-NOT-CONNECTED\n"}};
    for (const auto &p : phases) {
        unit.link = p.phase;
        for (const char *request :
             {"GET VAR kestrel ups.status", "GET TYPE kestrel ups.load", "LIST VAR kestrel"})
            EXPECT_EQ(ask(request), QByteArray(p.error)) << request;
        // The name is checked before the link, so a wrong UPS name gets the same error whether the
        // unit is there or not.
        EXPECT_EQ(ask("GET VAR other ups.status"), "ERR UNKNOWN-UPS\n");
        EXPECT_TRUE(ask("LIST UPS").startsWith("BEGIN LIST UPS\n"));
        EXPECT_EQ(ask("GET NUMLOGINS kestrel"), "NUMLOGINS kestrel 0\n");
        // Who is logged in is the server's own knowledge, never stale.
        logins = {"10.0.0.2"};
        EXPECT_EQ(ask("LIST CLIENT kestrel"),
                  "BEGIN LIST CLIENT kestrel\nCLIENT kestrel 10.0.0.2\nEND LIST CLIENT kestrel\n");
        // The next phase expects NUMLOGINS 0 again.
        logins.clear();
    }
}

// With the clock the model's times come from: upsd's 15 s rule for the status, numbers that
// are no older than that, and nothing the unit said before a loss or while it is silent.
TEST_F(NutReplies, AtATimeWhatIsNotCurrentIsStaleOrLeftOut)
{
    // A fixed moment: ages come from this and the time given to askAt, never from the machine's
    // clock.
    const QDateTime t0(QDate(2026, 12, 15), QTime(12, 0));
    // Dates every reply and the snapshot as a whole, as if the poll list had been read in one
    // instant.
    const auto readAt = [&](UnitSnapshot &u, const QDateTime &at) {
        for (auto &[command, reading] : u.replies)
            reading.at = at;
        u.lastReadingAt = at;
    };
    // Like ask(), but with a current time, which turns the age rules on. It does not touch `last`.
    const auto askAt = [&](const QByteArray &line, const QDateTime &now) {
        const NutContext context{unit, settings, false, logins, "9.9", now};
        return nutAnswer(line, session, context).text;
    };
    readAt(unit, t0);
    const QByteArray stale = "ERR DATA-STALE\n";
    // The limit is inclusive: exactly 15,000 ms is still current and one millisecond more is
    // stale.
    EXPECT_EQ(askAt("GET VAR kestrel ups.status", t0.addMSecs(15'000)), "VAR kestrel ups.status \"OL\"\n");
    EXPECT_EQ(askAt("GET VAR kestrel ups.status", t0.addMSecs(15'001)), stale) << "upsd's 15 s";
    EXPECT_EQ(askAt("LIST VAR kestrel", t0.addSecs(16)), stale);
    EXPECT_EQ(askAt("GET VAR kestrel ups.model", t0.addSecs(16)), stale) << "every variable of the unit";
    // The description is answered even when the unit's data is stale.
    EXPECT_EQ(askAt("GET UPSDESC kestrel", t0.addSecs(16)),
              "UPSDESC kestrel \"Kestrel: Smart 700 on COM2\"\n");

    // Service work: the status read every 5 s, the rest of the poll list not for 20 s. The
    // numbers are left out; names and dates stay.
    unit.replies['Q'].at = t0.addSecs(18);
    // At t0 + 20 s the status is 2 s old and the other readings 20 s, so the unit as a whole is
    // current while its numbers are past the limit.
    unit.lastReadingAt = t0.addSecs(18);
    const QByteArray list = askAt("LIST VAR kestrel", t0.addSecs(20));
    EXPECT_TRUE(list.contains("VAR kestrel ups.status \"OL\"\n")) << list.constData();
    EXPECT_TRUE(list.contains("VAR kestrel ups.serial \"WS9643050926\"\n"));
    EXPECT_TRUE(list.contains("VAR kestrel input.sensitivity \"H\"\n"));
    // The spaces around the name make it match whole, so a longer name containing it would not
    // count.
    for (const char *number : {"battery.charge", "battery.runtime", "battery.voltage", "input.voltage",
                               "input.frequency", "output.voltage", "ups.load", "ups.temperature"})
        EXPECT_FALSE(list.contains(QByteArray(" ") + number + ' ')) << number;
    // The unit itself is not stale here, so a number that is too old is reported as absent and not
    // as DATA-STALE.
    EXPECT_EQ(askAt("GET VAR kestrel input.voltage", t0.addSecs(20)), "ERR VAR-NOT-SUPPORTED\n");

    // An alert tells the status at once, before the next status read.
    unit.noteAlert('!');
    // The 'Q' reply still says 08, on line; the two alerts together override it.
    unit.noteAlert('%');
    EXPECT_EQ(askAt("GET VAR kestrel ups.status", t0.addSecs(20)), "VAR kestrel ups.status \"OB LB\"\n");

    // A silent unit: stale at once, whatever the age.
    unit.silent = true;
    // The status was read at this very moment, so its age is zero and only the silent flag can
    // make it stale.
    EXPECT_EQ(askAt("GET VAR kestrel ups.status", t0.addSecs(18)), stale);
    EXPECT_EQ(ask("GET VAR kestrel ups.status"), stale) << "without a time as well";
    // Left on, it would make the next check stale for the wrong reason.
    unit.silent = false;

    // Back after a loss: stale until the status has been read again.
    unit.staleBefore = t0.addSecs(30);
    // Other data has come since the loss, but the status is still the one from t0 + 18 s. At t0 +
    // 31 s it is 13 s old, within the limit, so the refusal below comes from staleBefore alone.
    unit.lastReadingAt = t0.addSecs(31);
    EXPECT_EQ(askAt("GET VAR kestrel ups.status", t0.addSecs(31)), stale);
    unit.replies['Q'] = UnitReading{QStringLiteral("10"), {}, t0.addSecs(31)};
    // Takes back the two alerts noted earlier, so the status rests on the new register value: 10
    // is OB, without LB.
    unit.clearAlertStatus();
    EXPECT_EQ(askAt("GET VAR kestrel ups.status", t0.addSecs(31)), "VAR kestrel ups.status \"OB\"\n");
    // Age alone does not remove a serial number, as the list above shows, but a loss does: the
    // unit that came back need not be the same one.
    EXPECT_EQ(askAt("GET VAR kestrel ups.serial", t0.addSecs(31)), "ERR VAR-NOT-SUPPORTED\n")
        << "read before the loss: not served until read again";
}

TEST_F(NutReplies, AReplyThatIsNoValueIsNeverServedAsOne)
{
    // The last member is false to mark text that is not a value. The marked replies feed three
    // numbers and one text variable; for ups.id the mark matters most, since any text would look
    // like a valid name.
    unit.replies['f'] = UnitReading{QStringLiteral("отсутствует"), {}, {}, false};
    unit.replies['j'] = UnitReading{QStringLiteral("NA"), {}, {}, false};
    unit.replies['L'] = UnitReading{QStringLiteral("x3;Q"), {}, {}, false};
    unit.replies['c'] = UnitReading{QStringLiteral("отсутствует"), {}, {}, false};
    const QByteArray list = ask("LIST VAR kestrel");
    for (const char *name : {"battery.charge", "battery.runtime", "input.voltage", "ups.id"})
        EXPECT_FALSE(list.contains(QByteArray(" ") + name + ' ')) << name;
    EXPECT_FALSE(list.contains("\"0\"")) << "no zero in place of a missing value";
}

// One connection from its first line to LOGOUT, with refused steps in between that must not
// disturb the steps after them.
TEST_F(NutReplies, PrimaryUserLogsInTakesPrimaryAndSetsFsd)
{
    EXPECT_EQ(ask("USERNAME monuser"), "OK\n");
    EXPECT_EQ(ask("USERNAME other"), "ERR ALREADY-SET-USERNAME\n");
    EXPECT_EQ(ask("LOGIN kestrel"), "ERR PASSWORD-REQUIRED\n");
    EXPECT_EQ(ask("PASSWORD secret"), "OK\n");
    EXPECT_EQ(ask("PASSWORD again"), "ERR ALREADY-SET-PASSWORD\n");
    EXPECT_EQ(ask("LOGIN other"), "ERR UNKNOWN-UPS\n");
    EXPECT_EQ(ask("LOGIN kestrel"), "OK\n");
    // The session records the login, which is how the next LOGIN is refused.
    EXPECT_TRUE(session.loggedIn);
    EXPECT_EQ(ask("LOGIN kestrel"), "ERR ALREADY-LOGGED-IN\n");
    EXPECT_EQ(ask("PRIMARY kestrel"), "OK PRIMARY-GRANTED\n");
    // MASTER is the older word for PRIMARY, and the reply uses the word that was asked with.
    EXPECT_EQ(ask("MASTER kestrel"), "OK MASTER-GRANTED\n");
    // Being granted primary does not start a shutdown; only the FSD request below raises the flag.
    EXPECT_FALSE(last.forcedShutdown);
    EXPECT_EQ(ask("FSD kestrel"), "OK FSD-SET\n");
    // nutAnswer only reports the request through this flag. Carrying it out is left to the caller,
    // as is closing the connection when `close` is set after LOGOUT.
    EXPECT_TRUE(last.forcedShutdown);
    EXPECT_FALSE(last.denied);
    logins << "127.0.0.1"
           << "10.0.0.2";
    EXPECT_EQ(ask("GET NUMLOGINS kestrel"), "NUMLOGINS kestrel 2\n");
    EXPECT_EQ(ask("LIST CLIENT kestrel"), "BEGIN LIST CLIENT kestrel\nCLIENT kestrel 127.0.0.1\nCLIENT "
                                          "kestrel 10.0.0.2\nEND LIST CLIENT kestrel\n");
    EXPECT_EQ(ask("LOGOUT"), "OK Goodbye\n");
    EXPECT_TRUE(last.close);
}

// Checks the `denied` flag that marks such a refusal for the server; no time passes in this test.
TEST_F(NutReplies, WrongPasswordsAndReadersAreDeniedWithADelay)
{
    // The rows differ in what is wrong: a password cut short by one letter, an unknown user with a
    // password that exists, a reader with another user's password, and a reader whose password is
    // right but who may not be primary. All get the same reply, so it does not tell which it was.
    const struct
    {
        const char *user;
        const char *password;
        const char *request;
    } cases[] = {
        {"monuser", "wrong", "LOGIN kestrel"}, {"monuser", "secre", "LOGIN kestrel"},
        {"nobody", "secret", "LOGIN kestrel"}, {"monuser", "wrong", "PRIMARY kestrel"},
        {"reader", "look", "PRIMARY kestrel"}, {"reader", "look", "MASTER kestrel"},
        {"reader", "look", "FSD kestrel"},     {"reader", "secret", "LOGIN kestrel"},
    };
    for (const auto &c : cases) {
        session = {};
        // The replies to these two lines are not compared here: PASSWORD answers OK to a wrong
        // password too, and the refusal comes with the request that needs it.
        ask(QByteArray("USERNAME ") + c.user);
        ask(QByteArray("PASSWORD ") + c.password);
        EXPECT_EQ(ask(c.request), "ERR ACCESS-DENIED\n") << c.user << ' ' << c.request;
        EXPECT_TRUE(last.denied);
        EXPECT_FALSE(last.forcedShutdown);
        // A refused PRIMARY must leave no rights behind in the session.
        EXPECT_FALSE(session.primary);
        // The password never comes back in a reply.
        EXPECT_FALSE(last.text.contains(c.password));
    }
    session = {};
    ask("USERNAME reader");
    ask("PASSWORD look");
    EXPECT_EQ(ask("LOGIN kestrel"), "OK\n"); // a reader may log in; it may not take primary
}

// The delays a shutdown depends on, once the unit's EEPROM has been read (not polled): NUT's
// names and units; a reply that is no number is no value.
TEST_F(NutReplies, ServesTheUnitsDelaysOnceRead)
{
    EXPECT_EQ(ask("GET VAR kestrel ups.delay.shutdown"), "ERR VAR-NOT-SUPPORTED\n") << "not read yet";
    unit.replies['p'] = UnitReading{QStringLiteral("180"), {}, {}};
    unit.replies['r'] = UnitReading{QStringLiteral("060"), {}, {}};
    unit.replies['e'] = UnitReading{QStringLiteral("15"), {}, {}};
    // Minutes, as for the runtime: 05 is served as 5 * 60 = 300 seconds. The delays above are
    // already seconds and only lose their leading zeros, 060 becoming 60.
    unit.replies['q'] = UnitReading{QStringLiteral("05"), {}, {}};
    const ReplyCase cases[] = {
        {"GET VAR kestrel ups.delay.shutdown", "VAR kestrel ups.delay.shutdown \"180\"\n"},
        {"GET VAR kestrel ups.delay.start", "VAR kestrel ups.delay.start \"60\"\n"},
        {"GET VAR kestrel battery.charge.restart", "VAR kestrel battery.charge.restart \"15\"\n"},
        {"GET VAR kestrel battery.runtime.low", "VAR kestrel battery.runtime.low \"300\"\n"},
        {"GET TYPE kestrel ups.delay.shutdown", "TYPE kestrel ups.delay.shutdown RW ENUM\n"},
        {"GET DESC kestrel ups.delay.start",
         "DESC kestrel ups.delay.start \"Interval to wait before (re)starting the load (seconds)\"\n"},
    };
    for (const ReplyCase &c : cases)
        EXPECT_EQ(ask(c.request), QByteArray(c.reply)) << c.request;
    // The 23 variables of the poll list and these four.
    EXPECT_EQ(ask("LIST VAR kestrel").count("\nVAR kestrel "), 27);

    // These readings are not marked as invalid, so the text itself must be refused: empty, words,
    // digits with a letter behind them, and a negative delay. Reading 02x as 2 would announce a
    // delay that the unit never gave.
    for (const char *raw : {"NA", "", "отсутствует", "02x", "-20"}) {
        unit.replies['p'] = UnitReading{QString::fromUtf8(raw), {}, {}};
        EXPECT_EQ(ask("GET VAR kestrel ups.delay.shutdown"), "ERR VAR-NOT-SUPPORTED\n") << raw;
    }
}

} // namespace
