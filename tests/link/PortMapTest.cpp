/*
 * Checks how COM port numbers are mapped to device paths, from built-in defaults, from
 * configuration text and from a file that does not exist. Indexes count from 0, so COM1 is index
 * 0, and an index past the fourth port gives an empty path.
 */
#include "link/PortMap.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace kestrel;

TEST(PortMap, DefaultsAreTheFirstFourSerialDevices)
{
    const PortMap map;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(map.devicePath(i), QStringLiteral("/dev/ttyS%1").arg(i));
    EXPECT_TRUE(map.devicePath(4).isEmpty());
}

TEST(PortMap, ReadsListedPortsAndSkipsMalformedLinesWithAWarningEach)
{
    QStringList warnings;
    // Case, blanks around the parts and a carriage return do not matter. The three warnings belong
    // to COM9, "garbage" and the empty COM2; the comment line gives none. COM2 and the unlisted
    // COM4 keep their defaults.
    const PortMap map = PortMap::fromText(QStringLiteral("COM1=/dev/ttyUSB0\r\n"
                                                         "# a comment\n"
                                                         "com3 = /dev/pts/7 \n"
                                                         "COM9=/dev/x\n"
                                                         "garbage\n"
                                                         "COM2=\n"),
                                          &warnings);
    EXPECT_EQ(map.devicePath(0), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(map.devicePath(1), QStringLiteral("/dev/ttyS1"));
    EXPECT_EQ(map.devicePath(2), QStringLiteral("/dev/pts/7"));
    EXPECT_EQ(map.devicePath(3), QStringLiteral("/dev/ttyS3"));
    EXPECT_EQ(warnings.size(), 3) << warnings.join(QLatin1Char('|')).toStdString();
}

TEST(PortMap, AMissingFileGivesTheDefaults)
{
    EXPECT_EQ(PortMap::fromFile(QStringLiteral("/nonexistent/comports.ini")).devicePath(0),
              QStringLiteral("/dev/ttyS0"));
}
