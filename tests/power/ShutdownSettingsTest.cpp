// server.ini's [shutdown] section: where upsmon's power-down flag is.
#include "server/ServerSettings.h"

#include <gtest/gtest.h>

using namespace kestrel;

TEST(ShutdownSettings, TheFlagIsUpsmonsUnlessServerIniNamesAnother)
{
    EXPECT_EQ(parseServerSettings("").powerDownFlag, QStringLiteral("/etc/killpower"));
    EXPECT_EQ(parseServerSettings("[nut]\nlisten = 127.0.0.1:3493\n").powerDownFlag,
              QStringLiteral("/etc/killpower"));
    const ServerSettings named = parseServerSettings("[Shutdown]\nFLAG = /run/ups/killpower\n");
    EXPECT_EQ(named.powerDownFlag, QStringLiteral("/run/ups/killpower"));
    EXPECT_TRUE(named.problems.isEmpty()) << named.problems.join('\n').toStdString();

    // A relative path would depend on where the hook runs: refused, the default stays.
    const ServerSettings relative = parseServerSettings("[shutdown]\nflag = killpower\nwhat = 1\n");
    EXPECT_EQ(relative.powerDownFlag, QStringLiteral("/etc/killpower"));
    ASSERT_EQ(relative.problems.size(), 2) << relative.problems.join('\n').toStdString();
    EXPECT_TRUE(relative.problems[0].contains(QStringLiteral("flag")));
    EXPECT_TRUE(relative.problems[1].contains(QStringLiteral("what")));
}
