// The unit's settings asked for over the NUT protocol, made by the real window's edit panels
// against the simulated unit on a pseudo-terminal: the bytes of the panel for the same change.
#include "support/GuiNutClient.h"
#include "support/GuiWait.h"
#include "support/WorkingWindow.h"
#include "ui/Form1Layout.h"

#include <QLineEdit>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

using test::GuiLineClient;
using test::hostText;

using test::freeLoopbackPort;

} // namespace

TEST(RemoteSetting, EachSettingGoesThroughTheEditPanelsBytes)
{
    const quint16 port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    WorkingWindow w(sim::SimOptions{}, "[nut]\nlisten = 127.0.0.1:" + QByteArray::number(port) +
                                           "\n[user admin]\npassword = s3cret-pw\nactions = set\n");
    ASSERT_TRUE(w.waitUntilPolling());
    GuiLineClient client(port);
    ASSERT_EQ(client.ask("USERNAME admin"), "OK");
    ASSERT_EQ(client.ask("PASSWORD s3cret-pw"), "OK");
    ASSERT_EQ(client.ask("SET TRACKING ON"), "OK");
    // The unit's list of permitted values is read once after the first pass.
    ASSERT_TRUE(waitFor(
        [&] {
            client.ask("LIST ENUM kestrel input.transfer.high");
            QByteArray line;
            int values = 0;
            while (!(line = client.readLine()).startsWith("END") && !line.isEmpty())
                ++values;
            return values == 4;
        },
        10s));

    struct Case
    {
        const char *name;
        const char *value;
        char command;
        QByteArray bytes; // what the panel sends for the same change, from its opening read on
        QByteArray unitReads;
    };
    const Case cases[] = {
        {"input.transfer.high", "261", 'u', "u+u+u", "261"},
        {"input.sensitivity", "L", 's', "s+s+s", "L"},
        {"battery.runtime.low", "300", 'q', "q+q", "05"},
        {"ups.id", "ROOM2", 'c', "cc-ROOM2   ", "ROOM2   "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            waitFor([&] { return w.window->ui.Page->isEnabled() && w.window->SThread().Polling == 1; }, 10s));
        const std::size_t before = w.hostBytes().size();
        const QByteArray accepted =
            client.ask(QByteArray("SET VAR kestrel ") + c.name + " \"" + c.value + '"');
        ASSERT_TRUE(accepted.startsWith("OK TRACKING ")) << accepted.toStdString();
        EXPECT_FALSE(w.window->ui.Page->isEnabled()) << "the pages are out of reach while it runs";
        EXPECT_EQ(client.ask("SET VAR kestrel input.sensitivity \"M\""), "ERR SET-FAILED") << "one at a time";
        ASSERT_EQ(client.outcome(accepted), "SUCCESS") << hostText(w, before).toStdString();
        EXPECT_EQ(w.ups->reply(c.command), c.unitReads);
        // The status reads a server keeps up while polling pauses aside, the panel's bytes.
        QByteArray sent = hostText(w, before);
        sent.replace("Q", "");
        EXPECT_TRUE(sent.contains(c.bytes)) << sent.toStdString();
        EXPECT_EQ(sent.count('+'), c.bytes.count('+')) << sent.toStdString();
        const QString line =
            QStringLiteral("Команда по сети от admin@127.0.0.1: %1 = %2").arg(c.name, c.value);
        EXPECT_EQ(w.errorLines().filter(line).size(), 1) << w.errorLines().join('|').toStdString();
    }
    ASSERT_TRUE(
        waitFor([&] { return w.window->ui.Page->isEnabled() && w.window->SThread().Polling == 1; }, 10s));

    // A unit that refuses every step: the value comes round to where it began, and the client
    // learns that the setting did not take.
    w.ups->setCommandAnswer('+', sim::CommandAnswer::Refused);
    const std::size_t before = w.hostBytes().size();
    const QByteArray accepted = client.ask("SET VAR kestrel input.transfer.high \"257\"");
    ASSERT_TRUE(accepted.startsWith("OK TRACKING ")) << accepted.toStdString();
    EXPECT_EQ(client.outcome(accepted), "ERR SET-FAILED");
    EXPECT_EQ(w.ups->reply('u'), "261");
    EXPECT_EQ(hostText(w, before).count('+'), 1) << "one step, and its read-back is where it began";
    EXPECT_EQ(
        w.errorLines().filter(QStringLiteral("Значение input.transfer.high = 257 не установлено")).size(), 1)
        << w.errorLines().join('|').toStdString();
    EXPECT_TRUE(
        waitFor([&] { return w.window->ui.Page->isEnabled() && w.window->SThread().Polling == 1; }, 10s));
}
