/*
 * Writes lines through MessageLog into a temporary folder and compares the raw bytes that reach
 * the disk, then checks the two functions that build a message line and the start line. For each
 * fixture test a Qt message handler is swapped in that collects warnings in a global list, so a
 * test can count how often a failing log complains. The former handler goes back in TearDown.
 */
#include "records/MessageLog.h"

#include "common/Cp1251.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace kestrel;

namespace {

// Global because a Qt message handler is a plain function and can carry no state of its own.
QStringList g_logWarnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        g_logWarnings.append(message);
}

class MessageLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        g_logWarnings.clear();
        m_previousHandler = qInstallMessageHandler(collectWarnings);
    }
    // GoogleTest runs this even after SetUp stopped at its assertion; the pointer is then still
    // null, which gives Qt its default handler back.
    void TearDown() override { qInstallMessageHandler(m_previousHandler); }

    QString path(const QString &name = QStringLiteral("report.txt")) const { return m_dir.filePath(name); }

    QByteArray contents() const
    {
        QFile f(path());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    QTemporaryDir m_dir;
    QtMessageHandler m_previousHandler = nullptr;
};

TEST_F(MessageLogTest, FirstMessageCreatesTheFileWithExactlyThatLineInCp1251)
{
    MessageLog log(path());
    log.WriteReport(QString::fromUtf8("14:05:09 сбой сети"));
    // One byte for each Cyrillic letter, where UTF-8 would take two, and CR LF at the end.
    EXPECT_EQ(contents(), QByteArray("14:05:09 \xF1\xE1\xEE\xE9 \xF1\xE5\xF2\xE8\r\n"));
}

TEST_F(MessageLogTest, LinesAreOnlyAddedAtTheEnd)
{
    QFile existing(path());
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("earlier\r\n");
    existing.close();

    MessageLog log(path());
    log.WriteReport(QStringLiteral("first"));
    log.WriteReport(QStringLiteral("second"));
    EXPECT_EQ(contents(), QByteArray("earlier\r\nfirst\r\nsecond\r\n"));
}

TEST_F(MessageLogTest, WithAutoSaveOffNothingIsWrittenAndTickingItResumes)
{
    MessageLog log(path());
    EXPECT_TRUE(log.autoSave());
    log.setAutoSave(false);
    log.WriteReport(QStringLiteral("lost"));
    EXPECT_FALSE(QFile::exists(path())); // not even created

    log.setAutoSave(true);
    log.WriteReport(QStringLiteral("kept"));
    log.setAutoSave(false);
    log.WriteReport(QStringLiteral("lost too"));
    EXPECT_EQ(contents(), QByteArray("kept\r\n"));
}

// Root may write anywhere, so the failure comes from a folder that does not exist yet.
TEST_F(MessageLogTest, FailedAppendsNeverStopTheCallerAndAreReportedOnce)
{
    MessageLog log(path(QStringLiteral("later/report.txt")));
    for (int i = 0; i < 3; ++i)
        EXPECT_NO_THROW(log.WriteReport(QStringLiteral("line %1").arg(i)));
    // Three failed appends give one warning. Once the folder exists, "back" raises the count to 2
    // and "still there" adds nothing.
    EXPECT_EQ(g_logWarnings.size(), 1);

    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("later")));
    log.WriteReport(QStringLiteral("back"));
    log.WriteReport(QStringLiteral("still there"));
    EXPECT_EQ(g_logWarnings.size(), 2); // one note that the log is written again

    QFile file(path(QStringLiteral("later/report.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("back\r\nstill there\r\n"));
}

TEST_F(MessageLogTest, LinesOfTwoThreadsNeverInterleave)
{
    MessageLog log(path());
    constexpr int kLinesEach = 2000;
    // Used both to write and to check, so the expected text cannot drift from the written one. The
    // number is padded to four digits, as in "A 0007 ...".
    auto lineOf = [](char thread, int i) {
        return QString::fromUtf8("%1 %2 изменение переменных в EEPROM")
            .arg(QLatin1Char(thread))
            .arg(QString::number(i).rightJustified(4, u'0'));
    };
    auto writeLines = [&log, &lineOf](char thread) {
        for (int i = 0; i < kLinesEach; ++i)
            log.WriteReport(lineOf(thread, i));
    };
    std::thread a(writeLines, 'A');
    std::thread b(writeLines, 'B');
    a.join();
    b.join();

    const QString text = fromCp1251(contents());
    ASSERT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    // Without cutting the last CR LF, split would give an empty extra piece and the count would be
    // 4001 instead of 4000.
    const QStringList lines = text.chopped(2).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2 * kLinesEach);

    // The next number expected from each thread. The threads may alternate in whatever way, but
    // each one's lines must come in order: after A 0000, B 0000, A 0001 this holds {2, 1}.
    int next[2] = {0, 0};
    for (const QString &line : lines) {
        const int thread = line.startsWith(u'A') ? 0 : 1;
        ASSERT_EQ(line, lineOf(thread == 0 ? 'A' : 'B', next[thread]));
        ++next[thread];
    }
    EXPECT_EQ(next[0], kLinesEach);
    EXPECT_EQ(next[1], kLinesEach);
}

TEST(MessageLine, IsTheLongTimeFollowedDirectlyByTheText)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    // The blank after the time belongs to the text passed in; messageLine adds none.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 5, 9));
    // The clock time only: no time zone between the time and the text.
    EXPECT_EQ(messageLine(when, QString::fromUtf8(" сбой сети"), russian),
              QString::fromUtf8("14:05:09 сбой сети"));
    EXPECT_EQ(messageLine(when, QString::fromUtf8(" сбой сети"), QLocale::c()),
              QString::fromUtf8("14:05:09 сбой сети"));
}

TEST(StartLine, IsShortDateLongTimeAndTheBanner)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 5, 9));
    EXPECT_EQ(startLine(when, russian),
              QString::fromUtf8("05.03.2024 14:05:09 -----------Запуск программы-----------"));
}

} // namespace
