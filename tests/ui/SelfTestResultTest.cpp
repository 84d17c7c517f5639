// The self-test's result read from the unit once it is back from its battery, for the servers
// and the battery passport: the real window against the simulated unit on a pseudo-terminal.
#include "monitor/Monitor.h"
#include "support/GuiWait.h"
#include "support/WorkingWindow.h"
#include "ui/Form1Layout.h"
#include "unit/UnitState.h"

#include <QHostAddress>
#include <QPushButton>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

TEST(SelfTestResult, ReadOnceTheUnitIsBackFromItsBattery)
{
    sim::SimOptions options;
    options.powerFailRestoreMs = 500;
    // A server on makes the unit's extra reads run.
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    WorkingWindow w(options, "[nut]\nlisten = 127.0.0.1:" + QByteArray::number(port) + '\n');
    ASSERT_TRUE(w.waitUntilPolling());
    const UnitState &unit = w.window->monitor().unit();
    EXPECT_TRUE(unit.snapshot()->selfTestResult.isEmpty()) << "the reads after the first pass fill nothing";

    // A test, then a transfer to the battery and back: the unit reports the test's result.
    w.window->ui.TestButton3->click();
    ASSERT_TRUE(
        waitFor([&] { return w.window->ui.Page->isEnabled() && w.window->SThread().Polling == 1; }, 10s));
    EXPECT_TRUE(unit.snapshot()->selfTestResult.isEmpty()) << "not before the unit is back on line";
    const std::size_t before = w.hostBytes().size();
    w.window->ui.TestButton2->click();
    ASSERT_TRUE(waitFor([&] { return unit.snapshot()->selfTestResult == QStringLiteral("OK"); }, 10s));
    EXPECT_TRUE(unit.snapshot()->selfTestAt.isValid());
    QByteArray sent;
    for (std::size_t i = before; i < w.hostBytes().size(); ++i)
        sent.append(static_cast<char>(w.hostBytes()[i].byte));
    EXPECT_EQ(sent.count('X'), 1) << sent.toStdString();
    EXPECT_LT(sent.indexOf('U'), sent.indexOf('X')) << sent.toStdString();
}
