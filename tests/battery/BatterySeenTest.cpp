/*
 * Checks the small JSON record through which the running program hands its replace flag and load
 * readings to the battery report. One test takes a record through writeBatterySeen and
 * parseBatterySeen and expects it back unchanged. The other puts a good, old, absent or spoilt
 * file in a folder and follows it through readPassportFiles, computePassport and passportJson. A
 * record is used whole or not at all, and an old one is still used, with a message giving its
 * time.
 */
#include "battery/BatterySeen.h"

#include "battery/BatteryReport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrel;

namespace {

// Fixed and passed in as the current time, so the date in the expected message holds: three days
// earlier is 27.06.2026 12:00.
const QDateTime kNow(QDate(2026, 6, 30), QTime(12, 0));

} // namespace

TEST(BatterySeen, WrittenWholeAndReadBack)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QString::fromLatin1(BatterySeen::kFileName));
    BatterySeen seen;
    // The odd 250 ms make the comparison fail if the file keeps whole seconds only.
    seen.writtenAt = kNow.addMSecs(250);
    seen.replaceFlag = true;
    seen.loads = {40.0, 41.5, 100.0, 0.0};
    ASSERT_TRUE(writeBatterySeen(path, seen));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::optional<BatterySeen> back = parseBatterySeen(f.readAll());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, seen);
    QString error;
    // The folder "missing" does not exist, so the write has to fail and fill in the error.
    EXPECT_FALSE(writeBatterySeen(QDir(dir.path()).filePath(QStringLiteral("missing/x.json")), seen, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(BatterySeen, TheReportSaysWhatItCouldNotSee)
{
    BatterySeen fresh;
    // Nine minutes is recent enough to be used without a message.
    fresh.writtenAt = kNow.addSecs(-9 * 60);
    fresh.replaceFlag = true;
    fresh.loads = {55.0, 60.0};
    BatterySeen old = fresh;
    old.writtenAt = kNow.addDays(-3);
    const QByteArray whole = formatBatterySeen(fresh);
    struct Case
    {
        const char *what;
        std::optional<QByteArray> file; // battery-seen.json's bytes, or none
        bool used;
        const char *problem; // the beginning of the one problem told, or none
    };
    // The spoilt files are derived from the good one: cut in half, the load 55 turned into a
    // string, or the flag's key renamed. One wrong field is enough to reject the whole record, its
    // sound values included.
    const Case cases[] = {
        {"written by the running program", whole, true, nullptr},
        {"days old: used, and said how old", formatBatterySeen(old), true,
         "Флаг замены батареи и нагрузка — по записи Kestrel от 27.06.2026 12:00"},
        {"none", std::nullopt, false,
         "Флаг замены батареи и нагрузка за неделю не видны: нет файла battery-seen.json"},
        {"torn", whole.left(whole.size() / 2), false,
         "Флаг замены батареи и нагрузка за неделю не видны: файл battery-seen.json повреждён"},
        {"a load that is none", QByteArray(whole).replace("55", "\"55\""), false,
         "Флаг замены батареи и нагрузка за неделю не видны: файл battery-seen.json повреждён"},
        {"no flag", QByteArray(whole).replace("replace_flag", "flag"), false,
         "Флаг замены батареи и нагрузка за неделю не видны: файл battery-seen.json повреждён"},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        // No value means that no file is written at all, which has its own message, different from
        // the one for a damaged file.
        if (c.file) {
            QFile f(QDir(dir.path()).filePath(QString::fromLatin1(BatterySeen::kFileName)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.file);
        }
        const PassportFiles files = readPassportFiles(dir.path(), kNow);
        // Both records carry a true flag and the same loads, so c.used alone tells what must come
        // out.
        EXPECT_EQ(files.inputs.replaceFlag, c.used) << c.what;
        EXPECT_EQ(files.inputs.loads, c.used ? fresh.loads : std::vector<double>{}) << c.what;
        EXPECT_EQ(files.seenAt.isValid(), c.used) << c.what;
        EXPECT_EQ(files.unseen.isEmpty(), c.used) << c.what;
        if (c.problem) {
            // Fatal, because the next line reads element 0.
            ASSERT_EQ(files.problems.size(), 1) << c.what;
            EXPECT_TRUE(files.problems[0].startsWith(QString::fromUtf8(c.problem)))
                << files.problems[0].toStdString();
        } else {
            EXPECT_TRUE(files.problems.isEmpty()) << c.what;
        }
        const QJsonObject inputs =
            QJsonDocument::fromJson(passportJson(computePassport(files.inputs), dir.path(), &files))
                .object()[QStringLiteral("inputs")]
                .toObject();
        EXPECT_EQ(inputs[QStringLiteral("replace_flag")].toBool(), c.used) << c.what;
        // The file feeds two inputs, the flag and the loads; without a usable record both are
        // listed as unseen.
        EXPECT_EQ(inputs[QStringLiteral("unseen")].toArray().size(), c.used ? 0 : 2) << c.what;
    }
}
