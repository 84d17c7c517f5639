// What the NUT server says while the window does service work on the unit. With server.ini on,
// the status stays true through every paused state (alerts read at once, the status read every
// 5 s), through the search, a lost link, its return and a silent unit; and no status read comes
// inside a sequence whose bytes belong together. Without server.ini the line carries the
// actions' bytes alone.
#include "monitor/DelayReads.h"
#include "server/NutFixture.h"
#include "support/ReadJitter.h"
#include "support/UnitWindow.h"
#include "ui/CalibrationFrame.h"
#include "ui/Form1Layout.h"
#include "ui/StatusFrame.h"

#include <QApplication>
#include <QByteArrayView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

using namespace kestrel;
using namespace std::chrono_literals;
using test::LineClient;

namespace {

// The bound for every row: the status changes at the NUT server within 5 s of the unit.
constexpr auto kWithin = 5s;
// A change the unit sends no alert for waits for the next status read: 5 s after the last byte,
// and its exchange.
constexpr auto kWithinByRead = 6500ms;

const QByteArray kOnLine = "VAR kestrel ups.status \"OL\"";
const QByteArray kOnBattery = "VAR kestrel ups.status \"OB\"";
const QByteArray kStale = "ERR DATA-STALE";

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QByteArray serverIni(quint16 nut, quint16 metrics)
{
    return QStringLiteral("[nut]\nlisten = 127.0.0.1:%1\nups = kestrel\n[user monuser]\npassword = secret\n"
                          "primary = true\n[metrics]\nlisten = 127.0.0.1:%2\n")
        .arg(nut)
        .arg(metrics)
        .toUtf8();
}

QByteArray scrape(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray all;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        all += socket.readAll();
    return all + socket.readAll();
}

double sample(const QByteArray &page, const QByteArray &name)
{
    for (const QByteArray &line : page.split('\n')) {
        if (line.startsWith(name + ' '))
            return line.mid(name.size() + 1).toDouble();
    }
    return -1;
}

QByteArray hostText(const std::vector<HostByte> &bytes)
{
    return bytesOf(bytes);
}

// The window on a simulated third-generation unit, with the NUT server and the metrics page on.
class ServiceWork : public ::testing::Test
{
protected:
    bool start(sim::SimOptions options = {}, bool withServer = true)
    {
        nutPort = freePort();
        metricsPort = freePort();
        w = std::make_unique<UnitWindow>(options,
                                         withServer ? serverIni(nutPort, metricsPort) : QByteArray());
        if (!w->waitUntilPolling(45s) ||
            !waitFor([&] { return !w->ui().Frame2->LE17->text().isEmpty(); }, 15s)) // first pass shown
            return false;
        if (withServer)
            client = std::make_unique<LineClient>(nutPort);
        return !withServer || client->connected();
    }

    QByteArray status() { return client->ask("GET VAR kestrel ups.status"); }

    // Until the NUT server answers `expected`, the window running meanwhile: how long it took
    // from `since`, or nothing.
    std::optional<double> statusBecomes(const QByteArray &expected, std::chrono::milliseconds within,
                                        sim::SimClock::time_point since)
    {
        QByteArray last;
        if (!waitFor(
                [&] {
                    last = status();
                    return last == expected;
                },
                within + 500ms)) {
            ADD_FAILURE() << "the server answers " << last.toStdString() << ", not "
                          << expected.toStdString();
            return std::nullopt;
        }
        const double ms = std::chrono::duration<double, std::milli>(sim::SimClock::now() - since).count();
        const double bound = std::chrono::duration<double, std::milli>(within).count();
        EXPECT_LE(ms, bound) << expected.toStdString();
        return ms;
    }

    // The unit loses its mains, with or without the alert a real unit sends.
    sim::SimClock::time_point mainsLost(bool alert)
    {
        const auto at = sim::SimClock::now();
        w->ups->setReply('Q', "10");
        if (alert)
            w->ups->sendUnsolicited("!");
        return at;
    }

    void mainsBack()
    {
        const auto at = sim::SimClock::now();
        w->ups->setReply('Q', "08");
        w->ups->sendUnsolicited("$");
        statusBecomes(kOnLine, kWithin, at);
    }

    // The lost mains as a row sees it: through the alert, within 5 s; then back.
    void mainsLostAndBackThroughTheAlert()
    {
        statusBecomes(kOnBattery, kWithin, mainsLost(true));
        mainsBack();
    }

    bool waitForStatusReadAfter(sim::SimClock::time_point since)
    {
        return waitFor(
            [&] {
                const auto bytes = hostBytesSince(w->ups->log(), since);
                return hostText(bytes).contains('Q');
            },
            kWithinByRead);
    }

    std::vector<HostByte> sentSince(sim::SimClock::time_point since) const
    {
        return hostBytesSince(w->ups->log(), since);
    }

    void typeKey(char key)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (key - 'A'), Qt::NoModifier, QString(QLatin1Char(key)));
        QApplication::sendEvent(w->ui().Memo1, &press);
    }

    bool choosePage(int index)
    {
        w->ui().Page->setCurrentIndex(index);
        return waitFor([&] { return w->ui().Page->isEnabled(); }, 10s);
    }

    bool pollingRunsAgain()
    {
        return waitFor([&] { return w->pollingRuns() && w->ui().Page->isEnabled(); }, 10s);
    }

    quint16 nutPort = 0;
    quint16 metricsPort = 0;
    std::unique_ptr<UnitWindow> w;
    std::unique_ptr<LineClient> client;
};

} // namespace

// One window through the paused states of the status, terminal and calibration pages, in turn.
TEST_F(ServiceWork, EveryPausedStateKeepsTheStatusTrueAndNoReadEntersASequence)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitFor([&] { return status() == kOnLine; }, 10s));

    {
        SCOPED_TRACE("polling");
        const QByteArray before = scrape(metricsPort);
        mainsLostAndBackThroughTheAlert();
        // Mains lost and battery low in one drain: both count, the log keeps one message for them.
        const int lines = w->errorLines().size();
        w->ups->sendUnsolicited("!%");
        ASSERT_TRUE(waitFor([&] { return w->errorLines().size() > lines; }, 5s));
        const QByteArray after = scrape(metricsPort);
        EXPECT_EQ(sample(after, "kestrel_alerts_total{kind=\"mains_lost\"}"),
                  sample(before, "kestrel_alerts_total{kind=\"mains_lost\"}") + 2);
        EXPECT_EQ(sample(after, "kestrel_alerts_total{kind=\"battery_low\"}"),
                  sample(before, "kestrel_alerts_total{kind=\"battery_low\"}") + 1);
        waitFor([] { return false; }, 300ms);
        EXPECT_EQ(w->errorLines().size(), lines + 1) << "one message per drain";
        w->ups->sendUnsolicited("+");
        mainsBack();
    }

    {
        SCOPED_TRACE("the terminal page, idle");
        const auto entered = sim::SimClock::now();
        ASSERT_TRUE(choosePage(1));
        ASSERT_TRUE(waitFor([&] { return w->window->SThread().Polling == 0; }, 5s));
        waitFor([] { return false; }, 300ms); // the page's "R" and "Y" are out
        mainsLostAndBackThroughTheAlert();
        // No alert: the status read finds it.
        statusBecomes(kOnBattery, kWithinByRead, mainsLost(false));
        mainsBack();
        const auto bytes = sentSince(entered);
        const QByteArray text = hostText(bytes);
        const qsizetype y = text.indexOf("RY");
        ASSERT_GE(y, 0) << text.toStdString();
        ASSERT_GT(text.size(), y + 2);
        for (qsizetype i = y + 2; i < text.size(); ++i) {
            EXPECT_EQ(text[i], 'Q') << "the status and nothing else: " << text.toStdString();
            EXPECT_GE(bytes[i].ms - bytes[i - 1].ms, 5000 - kReadJitterMs) << "5 s after the last byte";
        }
    }

    {
        SCOPED_TRACE("the terminal page, a key typed every 300 ms");
        const auto typing = sim::SimClock::now();
        sim::SimClock::time_point changed;
        for (int i = 0; i < 14; ++i) {
            typeKey('B');
            waitFor([] { return false; }, 300ms);
            if (i == 2)
                changed = mainsLost(true);
        }
        statusBecomes(kOnBattery, kWithin, changed);
        mainsBack();
        const QByteArray keys = hostText(sentSince(typing));
        const QByteArray whileTyping = keys.left(keys.lastIndexOf('B') + 1);
        EXPECT_EQ(whileTyping, QByteArray(14, 'B')) << "no status read between keys: " << keys.toStdString();
    }

    {
        SCOPED_TRACE("back to the status page, then the calibration page's entry");
        ASSERT_TRUE(choosePage(0));
        ASSERT_TRUE(pollingRunsAgain());
        const auto entering = sim::SimClock::now();
        w->ui().Page->setCurrentIndex(2);
        waitFor([] { return false; }, 300ms); // "R", "Y" and the first "1" are out
        // Taken as it comes, not when the entry drops its input 1.8 s later.
        statusBecomes(kOnBattery, 1500ms, mainsLost(true));
        ASSERT_TRUE(pollingRunsAgain());
        mainsBack();
        const QByteArray text = hostText(sentSince(entering));
        const qsizetype r = text.indexOf('R');
        ASSERT_GE(r, 0);
        EXPECT_EQ(text.mid(r, 4), "RY11")
            << "nothing inside the programming mode's entry: " << text.toStdString();
    }

    {
        SCOPED_TRACE("an open text panel, then the text written");
        w->edit(w->ui().Frame2->LE1); // "c", the name
        ASSERT_TRUE(waitFor([&] { return w->ui().Pizm1->isVisible(); }, 10s));
        const auto opened = sim::SimClock::now();
        mainsLostAndBackThroughTheAlert();
        ASSERT_TRUE(waitForStatusReadAfter(opened)) << "the status read while the panel is open";
        const auto writing = sim::SimClock::now();
        w->ui().Text1->setText(QStringLiteral("KESTREL"));
        w->ui().Text1->setModified(true);
        w->ui().Ok1->click();
        waitFor([] { return false; }, 500ms); // well into the 2.3 s of the write
        statusBecomes(kOnBattery, 1500ms, mainsLost(true));
        ASSERT_TRUE(pollingRunsAgain());
        mainsBack();
        EXPECT_EQ(hostText(sentSince(writing)).left(10), "c-KESTREL ") << "the text write whole";
        EXPECT_EQ(w->ups->reply('c'), "KESTREL ");
    }

    {
        SCOPED_TRACE("an open step panel: after a status read the step selects its parameter again");
        w->edit(w->ui().Frame2->LE10); // "l", the lower transfer voltage
        ASSERT_TRUE(waitFor([&] { return w->ui().PIzm2->isVisible(); }, 10s));
        const auto opened = sim::SimClock::now();
        mainsLostAndBackThroughTheAlert();
        ASSERT_TRUE(waitForStatusReadAfter(opened));
        waitFor([] { return false; }, 300ms); // the read's exchange is over
        const auto stepping = sim::SimClock::now();
        const QByteArray before = w->ups->reply('l');
        w->ui().Plus->click();
        ASSERT_TRUE(waitFor([&] { return hostText(sentSince(stepping)).size() >= 3; }, 5s));
        EXPECT_EQ(hostText(sentSince(stepping)).left(3), "l+l");
        EXPECT_NE(w->ups->reply('l'), before) << "the step changed the transfer voltage";
        ASSERT_TRUE(
            waitFor([&] { return w->ui().Text2->text() == QString::fromLatin1(w->ups->reply('l')); }, 5s));
        w->ui().Ok2->click();
        ASSERT_TRUE(pollingRunsAgain());
    }

    {
        SCOPED_TRACE("an open register panel");
        w->edit(w->ui().Frame2->LE14); // register 0
        ASSERT_TRUE(waitFor([&] { return w->ui().PIzm3->isVisible(); }, 10s));
        mainsLostAndBackThroughTheAlert();
        w->ui().esc3->click();
        ASSERT_TRUE(pollingRunsAgain());
    }

    {
        SCOPED_TRACE("the repair's stepping, then a calibration");
        w->ups->setReply('0', "9A"); // 22 steps to B0
        ASSERT_TRUE(waitFor([&] { return w->ui().KalibButton2->isEnabled(); }, 10s));
        const auto clicked = sim::SimClock::now();
        w->ui().KalibButton2->click();
        QMessageBox *box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = w->openBox()) != nullptr; }, 5s));
        box->button(QMessageBox::Ok)->click();
        ASSERT_TRUE(waitFor([&] { return hostText(sentSince(clicked)).count('+') >= 3; }, 10s))
            << hostText(sentSince(clicked)).toStdString();
        // The repair counts as a calibration from its start.
        statusBecomes("VAR kestrel ups.status \"OB CAL\"", kWithin, mainsLost(true));
        ASSERT_TRUE(waitFor([&] { return w->ups->calibrating(); }, 15s));
        const QByteArray text = hostText(sentSince(clicked));
        const qsizetype first = text.indexOf('0');
        const qsizetype d = text.indexOf('D');
        ASSERT_GT(d, first);
        for (qsizetype i = first; i < d; ++i)
            EXPECT_TRUE(text[i] == '0' || text[i] == '+')
                << "nothing inside the stepping: " << text.toStdString();
        EXPECT_EQ(w->ups->reply('0'), "B0");

        // The calibration runs with polling: the unit on battery for it, as it tells.
        ASSERT_TRUE(waitFor([&] { return w->pollingRuns(); }, 5s));
        w->ups->setReply('Q', "11");
        w->ups->sendUnsolicited("!");
        statusBecomes("VAR kestrel ups.status \"OB CAL\"", kWithin, sim::SimClock::now());
        // Cancelled: the unit back on line.
        w->ui().Cancel->click();
        ASSERT_TRUE(waitFor([&] { return !w->ups->calibrating(); }, 10s));
        statusBecomes(kOnLine, kWithin, sim::SimClock::now());
        ASSERT_TRUE(waitFor([&] { return w->ui().Page->isEnabled(); }, 10s));
    }
}

// A second-generation unit whose temperature does not read 0: the jumper note waits to be
// closed, and polling waits with it.
TEST_F(ServiceWork, TheJumperBoxKeepsTheStatusTrue)
{
    sim::SimOptions options;
    options.vReply = "HQ";
    ASSERT_TRUE(start(options));
    ASSERT_TRUE(waitFor([&] { return status() == kOnLine; }, 10s));
    const auto entering = sim::SimClock::now();
    w->ui().Page->setCurrentIndex(2);
    ASSERT_TRUE(waitFor([&] { return w->openBox() != nullptr; }, 5s));
    mainsLostAndBackThroughTheAlert();
    statusBecomes(kOnBattery, kWithinByRead, mainsLost(false));
    mainsBack();
    const QByteArray text = hostText(sentSince(entering));
    const qsizetype y = text.indexOf("RY");
    ASSERT_GE(y, 0);
    EXPECT_TRUE(text.mid(y + 2).count('Q') >= 1 && text.mid(y + 2).count('Q') == text.size() - y - 2)
        << text.toStdString();
    w->openBox()->accept();
    ASSERT_TRUE(pollingRunsAgain());
}

// Without server.ini the line carries what the actions send, and nothing else: no status read
// in a paused state, no input read while the terminal waits, no selection repeated by a step.
TEST_F(ServiceWork, WithoutServerIniTheActionsBytesAreTheirOwn)
{
    ASSERT_TRUE(start({}, false));
    const auto entered = sim::SimClock::now();
    ASSERT_TRUE(choosePage(1));
    ASSERT_TRUE(waitFor([&] { return w->window->SThread().Polling == 0; }, 5s));
    waitFor([] { return false; }, 300ms); // the page's "R" and "Y" are out
    const int lines = w->errorLines().size();
    w->ups->sendUnsolicited("!");
    waitFor([] { return false; }, 6s);
    const QByteArray sent = hostText(sentSince(entered));
    EXPECT_TRUE(sent.endsWith("RY") && sent.size() <= 3)
        << "nothing but the page's own bytes (after the poll "
           "step under way): "
        << sent.toStdString();
    EXPECT_EQ(w->errorLines().size(), lines) << "the alert waits unread";
    ASSERT_TRUE(choosePage(0));
    EXPECT_TRUE(waitFor([&] { return w->errorLines().size() > lines; }, 5s)) << "read by the page's drain";

    ASSERT_TRUE(pollingRunsAgain());
    w->ui().Page->setCurrentIndex(2);
    ASSERT_TRUE(pollingRunsAgain());
    w->edit(w->ui().Frame2->LE10);
    ASSERT_TRUE(waitFor([&] { return w->ui().PIzm2->isVisible(); }, 10s));
    const auto opened = sim::SimClock::now();
    waitFor([] { return false; }, 6s);
    w->ui().Plus->click();
    ASSERT_TRUE(waitFor([&] { return hostText(sentSince(opened)).size() >= 2; }, 5s));
    waitFor([] { return false; }, 300ms);
    EXPECT_EQ(hostText(sentSince(opened)), "+l");
    w->ui().Ok2->click();
    ASSERT_TRUE(pollingRunsAgain());
}

namespace {

// The window with its unit behind a symbolic link, so the link can be pulled and put back.
class LinkedUnit : public ServiceWork
{
protected:
    QString linkPath() const { return dir.filePath(QStringLiteral("ups")); }

    void plug(sim::SimOptions options)
    {
        options.replyDelayMs = 5;
        ups = std::make_unique<sim::SimulatedUps>(options);
        ASSERT_TRUE(ups->start());
        ASSERT_TRUE(QFile::link(ups->devicePath(), linkPath()));
    }

    void pull()
    {
        ups->pullCable();
        QFile::remove(linkPath());
    }

    QTemporaryDir dir;
    SystemClock clock;
    std::unique_ptr<sim::SimulatedUps> ups;
    std::unique_ptr<TForm1> window;
};

} // namespace

TEST_F(LinkedUnit, TheSearchALossTheReturnAndASilentUnitServeNoPastStatus)
{
    plug({});
    nutPort = freePort();
    metricsPort = freePort();
    QFile ports(dir.filePath(QStringLiteral("comports.ini")));
    ASSERT_TRUE(ports.open(QIODevice::WriteOnly));
    ports.write(QStringLiteral("COM1=%1\nCOM2=/dev/kestrel-test-missing\n").arg(linkPath()).toUtf8());
    ports.close();
    QFile ini(dir.filePath(QStringLiteral("server.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(serverIni(nutPort, metricsPort));
    ini.close();
    ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    window = std::make_unique<TForm1>(clock, dir.path(), QLocale::c());
    window->show();
    client = std::make_unique<LineClient>(nutPort);
    ASSERT_TRUE(client->connected());
    const auto ask = [&] { return client->ask("GET VAR kestrel ups.status"); };

    {
        SCOPED_TRACE("the search");
        EXPECT_EQ(ask(), "ERR DRIVER-NOT-CONNECTED");
        ASSERT_TRUE(
            waitFor([&] { return window->ui.Page->isVisible() && window->SThread().Polling == 1; }, 45s));
        ASSERT_TRUE(waitFor([&] { return ask() == kOnLine; }, 10s));
    }

    {
        SCOPED_TRACE("lost, the unit on battery meanwhile, and back");
        const auto pulled = sim::SimClock::now();
        pull();
        ASSERT_TRUE(waitFor([&] { return ask() == kStale; }, 2s)) << "at once";
        EXPECT_LT(sim::SimClock::now() - pulled, 1500ms);
        sim::SimOptions onBattery;
        plug(onBattery);
        ups->setReply('Q', "10");
        // From the return on the server says stale, then the status read first: never the past.
        QByteArray answer;
        QList<QByteArray> seen;
        ASSERT_TRUE(waitFor(
            [&] {
                answer = ask();
                if (seen.isEmpty() || seen.last() != answer)
                    seen << answer;
                return answer == kOnBattery;
            },
            10s))
            << seen.join(" | ").toStdString();
        EXPECT_FALSE(seen.contains(kOnLine)) << seen.join(" | ").toStdString();
        // Identified ("Y", "V"), then the status, then the poll list from its first command.
        ASSERT_TRUE(
            waitFor([&] { return ups->received().indexOf('Q') > 0 && ups->received().count('Y') >= 2; }, 5s));
        const QByteArray sent = ups->received();
        EXPECT_TRUE(sent.startsWith("YV")) << sent.toStdString();
        // Between the status and the poll list only the reads of the unit's delays, which a server
        // asks for again once the unit is back (what was read before the loss is not served).
        const qsizetype status = sent.indexOf('Q');
        const qsizetype pollList = sent.indexOf('Y', status);
        ASSERT_GT(pollList, status) << sent.toStdString();
        const QByteArray between = sent.mid(status + 1, pollList - status - 1);
        EXPECT_TRUE(std::all_of(between.begin(), between.end(),
                                [](char c) { return QByteArrayView(DelayReads::kQueries).contains(c); }))
            << "the status read first: " << sent.toStdString();
        EXPECT_FALSE(sent.left(sent.indexOf('Q')).contains("Yc")) << "before the poll list";
    }

    {
        SCOPED_TRACE("a silent unit");
        const auto silent = sim::SimClock::now();
        ups->setFault(sim::Fault::Silent);
        ASSERT_TRUE(waitFor([&] { return ask() == kStale; }, 5s));
        EXPECT_LE(sim::SimClock::now() - silent, 4s) << "two exchanges without a reply";
        const QByteArray page = scrape(metricsPort);
        EXPECT_TRUE(page.contains("\nkestrel_link_up 0\n"));
        EXPECT_FALSE(page.contains("kestrel_ups_")) << "no reading, and no zero";
        EXPECT_TRUE(client->ask("GET VAR kestrel battery.charge").startsWith("ERR "));
        ups->setFault(sim::Fault::None);
        EXPECT_TRUE(waitFor([&] { return ask() == kOnBattery; }, 15s)) << "fresh again once it answers";
    }
    window->close();
}

// A stock upsmon as primary while the window does service work: the low battery reaches it and
// it shuts the machines down.
class UpsmonDuringServiceWork : public ServiceWork, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(UpsmonDuringServiceWork, ShutsDownWithinSecondsOfTheLowBattery)
{
    if (!kForksAllowed)
        GTEST_SKIP() << "starts other programs: not under ThreadSanitizer (the plain and AddressSanitizer "
                        "runs cover it)";
    const QString upsmon = test::findUpsmon();
    if (upsmon.isEmpty())
        GTEST_SKIP() << "upsmon not found: install Debian's nut-client (scripts/install-deps.sh does)";
    ASSERT_TRUE(start());
    test::UpsmonPrimary monitor(upsmon, QStringLiteral("kestrel"), nutPort, QStringLiteral("secret"));
    ASSERT_TRUE(monitor.started());
    ASSERT_TRUE(waitFor([&] { return client->ask("GET NUMLOGINS kestrel") == "NUMLOGINS kestrel 1"; }, 20s))
        << monitor.log();
    const bool terminal = QByteArray(GetParam()) == "Terminal";
    if (terminal) {
        ASSERT_TRUE(choosePage(1));
    } else {
        w->ui().Page->setCurrentIndex(2);
        ASSERT_TRUE(pollingRunsAgain());
        w->edit(w->ui().Frame2->LE10);
        ASSERT_TRUE(waitFor([&] { return w->ui().PIzm2->isVisible(); }, 10s));
    }
    ASSERT_TRUE(waitFor([&] { return w->window->SThread().Polling == 0; }, 5s));
    statusBecomes(kOnBattery, kWithin, mainsLost(true));
    waitFor([] { return false; }, 2s);
    EXPECT_FALSE(monitor.shutdownRan()) << "on battery with charge left: it waits";
    const auto low = sim::SimClock::now();
    w->ups->setReply('Q', "50");
    w->ups->sendUnsolicited("%");
    EXPECT_TRUE(waitFor([&] { return monitor.shutdownRan(); }, 20s)) << monitor.log();
    EXPECT_LE(sim::SimClock::now() - low, 20s);
    EXPECT_EQ(status(), "VAR kestrel ups.status \"FSD OB LB\"");
}

INSTANTIATE_TEST_SUITE_P(Pages, UpsmonDuringServiceWork, ::testing::Values("Terminal", "EditPanel"),
                         [](const auto &info) { return std::string(info.param); });
