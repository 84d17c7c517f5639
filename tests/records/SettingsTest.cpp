/*
 * Checks how an autosave flag and a tray value are kept as two numbers in a small text file.
 * Parsing and formatting are tested on bytes alone, then SettingsFile is tested on real paths in a
 * temporary folder, with a Qt message handler counting the warnings. The same rules show
 * throughout: only 1 switches autosave on, a tray value outside 1 to 3 becomes 1, and unusable
 * input gives usable values instead of an exception.
 */
#include "records/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrel;

namespace {

// Reset in SetUp, and again inside a test that counts the warnings of several steps separately.
int g_settingsWarnings = 0;

void countWarnings(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtWarningMsg)
        ++g_settingsWarnings;
}

TEST(ParseSettings, ReadsTwoWholeNumbersLineByLine)
{
    // Text stuck to a number spoils it, text after a blank does not: "1x" reads as 0, " 2 xyz" as
    // 2. In the last case the length is given because the bytes contain a NUL, at which a plain
    // literal would end. Six bytes reach up to the CR after the 2, and the NUL makes the first
    // number unreadable.
    const struct
    {
        QByteArray bytes;
        bool autoSave;
        int trayValue;
    } cases[] = {
        {"1\r\n1\r\n", true, 1},
        {"0\r\n3\r\n", false, 3},
        {"2\r\n7\r\n", false, 1}, // only 1 switches autosave on
        {"", false, 1},           // both numbers missing read as 0
        {"1", true, 1},           // the second one missing
        {"garbage", false, 1},
        {"  1  \r\n\r\n 2 xyz\r\n", true, 2}, // blanks and empty lines before a number, rest of line
        {"1 3\r\n2\r\n", true, 2},            // the rest of the first line is not the second number
        {"\t1\n3", true, 3},
        {"+1\r\n-2\r\n", true, 1},
        {"abc\r\n3\r\n", false, 3}, // an unreadable line reads as 0 and is passed over
        {"1x\r\n3\r\n", false, 3},
        {"-\r\n3\r\n", false, 3},
        {"4294967297\r\n2\r\n", false, 2}, // too large for 32 bits: 0, not wrapped round to 1
        {"2147483647\r\n-2147483648\r\n", false, 1},
        {"01\r\n03\r\n", true, 3},
        {QByteArray("1\0\r\n2\r\n", 6), false, 2},
    };
    for (const auto &c : cases) {
        const SettingsValues values = parseSettings(c.bytes);
        EXPECT_EQ(values.autoSave, c.autoSave) << c.bytes.toStdString();
        EXPECT_EQ(values.trayValue, c.trayValue) << c.bytes.toStdString();
    }
}

TEST(ParseSettings, TenMegabytesOfDigitsReadAsZero)
{
    // A number far beyond 32 bits must read as 0 in either place. As the second number, that 0
    // then becomes tray value 1.
    const QByteArray digits(10 * 1024 * 1024, '1');
    const SettingsValues values = parseSettings(digits + "\r\n2\r\n");
    EXPECT_FALSE(values.autoSave);
    EXPECT_EQ(values.trayValue, 2);
    EXPECT_EQ(parseSettings("1\r\n" + digits).trayValue, 1);
}

TEST(FormatSettings, WritesTwoBareNumbersWithCrLf)
{
    EXPECT_EQ(formatSettings({true, 1}), QByteArray("1\r\n1\r\n"));
    EXPECT_EQ(formatSettings({false, 3}), QByteArray("0\r\n3\r\n"));
    // Tray values out of range are corrected on writing too, so 0 and 7 never reach the file.
    EXPECT_EQ(formatSettings({true, 0}), QByteArray("1\r\n1\r\n"));
    EXPECT_EQ(formatSettings({false, 7}), QByteArray("0\r\n1\r\n"));
    for (const bool autoSave : {false, true}) {
        for (int trayValue = 1; trayValue <= 3; ++trayValue) {
            const SettingsValues back = parseSettings(formatSettings({autoSave, trayValue}));
            EXPECT_EQ(back.autoSave, autoSave);
            EXPECT_EQ(back.trayValue, trayValue);
        }
    }
}

class SettingsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        g_settingsWarnings = 0;
        m_previousHandler = qInstallMessageHandler(countWarnings);
    }
    void TearDown() override { qInstallMessageHandler(m_previousHandler); }

    QString path(const QString &name = QStringLiteral("kestrel.ini")) const { return m_dir.filePath(name); }

    static QByteArray contents(const QString &file)
    {
        QFile f(file);
        // Not ASSERT_TRUE: a fatal assertion returns without a value, which compiles only in a
        // void function.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        return f.readAll();
    }

    static void write(const QString &file, const QByteArray &bytes)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    QTemporaryDir m_dir;
    QtMessageHandler m_previousHandler = nullptr;
};

TEST_F(SettingsFileTest, FirstStartCreatesTheFileFromThePresentState)
{
    SettingsFile settings(path());
    // With no file there, load takes the values passed in, corrects tray value 0 to 1 and writes
    // the result. A first start is no reason for a warning.
    const SettingsValues values = settings.load(SettingsValues{true, 0});
    EXPECT_TRUE(values.autoSave);
    EXPECT_EQ(values.trayValue, 1);
    EXPECT_EQ(contents(path()), QByteArray("1\r\n1\r\n"));
    EXPECT_EQ(g_settingsWarnings, 0);
}

TEST_F(SettingsFileTest, AnExistingFileIsReadAndLeftAsItIs)
{
    write(path(), "2\r\n7\r\n");
    const SettingsValues values = SettingsFile(path()).load();
    EXPECT_FALSE(values.autoSave);
    EXPECT_EQ(values.trayValue, 1);
    // The values were corrected in memory only; reading does not rewrite the file.
    EXPECT_EQ(contents(path()), QByteArray("2\r\n7\r\n"));
}

TEST_F(SettingsFileTest, SaveReplacesTheWholeFileAndLeavesNothingElseBehind)
{
    // Longer than what is saved next, so a write that did not replace the whole file would leave a
    // tail.
    write(path(), "1\r\n2\r\nsome longer text that must not survive\r\n");
    SettingsFile settings(path());
    EXPECT_TRUE(settings.save({false, 3}));
    EXPECT_EQ(contents(path()), QByteArray("0\r\n3\r\n"));
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kestrel.ini"});

    const SettingsValues back = settings.load();
    EXPECT_FALSE(back.autoSave);
    EXPECT_EQ(back.trayValue, 3);
}

// Root may write anywhere, so the failures come from paths that cannot be files at all.
TEST_F(SettingsFileTest, AFileThatCannotBeWrittenOrReadGivesDefaultsAndOneWarning)
{
    SettingsFile inMissingFolder(path(QStringLiteral("missing/kestrel.ini")));
    EXPECT_NO_THROW(EXPECT_FALSE(inMissingFolder.save({false, 2})));
    EXPECT_EQ(g_settingsWarnings, 1);

    g_settingsWarnings = 0;
    // Differs from the expected result in both fields, so a load that changed nothing would be
    // noticed.
    SettingsValues values{false, 3};
    // The file is missing and cannot be created either. The result is then the defaults, autosave
    // on and tray value 1, not the values passed in, and the whole attempt warns once.
    EXPECT_NO_THROW(values = inMissingFolder.load(SettingsValues{false, 2}));
    EXPECT_TRUE(values.autoSave);
    EXPECT_EQ(values.trayValue, 1);
    EXPECT_EQ(g_settingsWarnings, 1);

    g_settingsWarnings = 0;
    // A folder of that name exists but can be neither read nor replaced as a file. The load and
    // the save each warn once, which makes 2.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.ini")));
    SettingsFile aFolder(path(QStringLiteral("folder.ini")));
    values = aFolder.load(SettingsValues{false, 2});
    EXPECT_TRUE(values.autoSave);
    EXPECT_EQ(values.trayValue, 1);
    EXPECT_FALSE(aFolder.save({true, 2}));
    EXPECT_EQ(g_settingsWarnings, 2);
}

} // namespace
