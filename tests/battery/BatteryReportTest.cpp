// `kestrel --battery-report [--json]` against a folder made for it: the whole program, Qt Core only.
#include "battery/BatteryEvent.h"
#include "records/DayFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrel;

namespace {

// A status of -1 stands for a run that timed out, crashed or did not start, and so cannot be
// mistaken for the exit codes 0, 1 and 2 that the tests expect.
struct ProgramRun
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program as a child process and blocks until it ends, for at most 30 seconds. Output and
// errors are kept apart, since the JSON must parse on its own while messages go to the error
// stream.
ProgramRun runProgram(const QStringList &arguments)
{
    QProcess p;
    // No display: the report must not need one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Removed too, so that a platform plugin chosen in the test's own environment cannot stand in
    // for the missing display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    // KESTREL_PROGRAM has to be defined by the build as a string literal, because QStringLiteral
    // works on literals only.
    p.start(QStringLiteral(KESTREL_PROGRAM), arguments);
    ProgramRun run;
    // False also when the program could not be started; either way the run comes back with status
    // -1 and no output.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    // Qt gives exitCode a meaning only after a normal exit, so a crash is mapped to -1 here.
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

// The folder: a battery fitted 400 days ago in a unit at 35 °C (twice as fast as 25 °C with
// theta 10), day files for the last 40 days, and ten discharges at 50 % load over the last 300
// days whose capacity falls 0.05 % a day in a straight line: 1.0 at the first, 0.865 at the last.
class ReportFolder
{
public:
    ReportFolder()
    {
        // Taken once and used for all the dates below. They are relative to today because the
        // program is given no date and works from the real clock.
        const QDateTime now = QDateTime::currentDateTime();
        write("battery.ini", "theta = 10\ndesign_life_years = 4\n");
        QByteArray csv = batteryCsvHeader();
        BatteryEvent date;
        date.time = now.addDays(-400);
        date.kind = BatteryEventKind::BatteryDate;
        date.batteryDate = now.addDays(-400).date();
        csv += formatBatteryLine(date);
        for (int i = 0; i < 10; ++i) {
            const int daysAgo = 300 - 30 * i;
            // With i = 0 the discharge is 300 days old and health is 1.0; with i = 9 it is 30 days
            // old and health is 1.0 - 0.0005 * 270 = 0.865.
            const double health = 1.0 - 0.0005 * (30 * i);
            BatteryEvent e;
            e.time = QDateTime(now.date().addDays(-daysAgo), QTime(10, 0));
            e.kind = BatteryEventKind::Outage;
            // The first discharge lasts 10 minutes and the last 8.65. Scaled from a quarter to the
            // full charge, that is 40 and 34.6 minutes.
            e.minutes = 40.0 * health / 4.0; // a quarter of the charge
            // Load, sag and temperature are the same in all ten discharges, so the falling minutes
            // are the only sign of ageing.
            e.load = 50;
            e.chargeStart = 100;
            e.chargeEnd = 75;
            e.sag = 1.0;
            e.temperature = 35;
            csv += formatBatteryLine(e);
            // Placed after the fifth discharge, so the reader has to carry on past it to find all
            // ten.
            if (i == 4)
                csv += "a damaged line\n";
        }
        write("battery.csv", csv);
        DayGrid grid;
        prepareDayTable(grid);
        // Every row but row 0 gets the same 35 °C reading; row 0 stays as prepareDayTable left it.
        for (int r = 1; r < kDayRows; ++r)
            grid.setCell(2, r, QStringLiteral("035.0"));
        // Starts at yesterday: today has no day file, and the test counts it among the estimated
        // days.
        for (int d = 1; d <= 40; ++d)
            SaveDay(dir.filePath(dayFileName(now.date().addDays(-d))), grid);
    }
    QString path() const { return dir.path(); }
    // Hidden files are listed as well, so a dot-named lock left behind would show, and sorting by
    // name makes two listings comparable.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

private:
    void write(const char *name, const QByteArray &bytes)
    {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
    // Deletes the folder with everything in it on destruction, so a ReportFolder must outlive the
    // runs that read it.
    QTemporaryDir dir;
};

} // namespace

TEST(BatteryReport, JsonOfTheFolderHandComputed)
{
    ReportFolder folder;
    const QStringList before = folder.files();
    // The program reads the clock itself at some moment between started and ended, so
    // time-dependent results are checked against both ends.
    const QDateTime started = QDateTime::currentDateTime();
    const ProgramRun run = runProgram({QStringLiteral("--battery-report"), QStringLiteral("--json"),
                                       QStringLiteral("--workdir"), folder.path()});
    const QDateTime ended = QDateTime::currentDateTime();
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("battery.csv")) << "the damaged line is told: " << run.err.toStdString();
    EXPECT_EQ(folder.files(), before) << "a report writes nothing, not even a lock";

    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(run.out, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out.toStdString();
    EXPECT_EQ(root[QStringLiteral("folder")].toString(), folder.path());

    // Every day at 35 °C: 2 x the time since the battery's date.
    const QJsonObject thermal = root[QStringLiteral("thermal_age")].toObject();
    // The battery's date carries no time of day, so its age counts from the start of that day.
    const QDateTime fitted = started.date().addDays(-400).startOfDay();
    // The factor is 2 because 35 °C is one theta of 10 above 25 °C. 400 days then count as about
    // 800, or some 69 million seconds.
    EXPECT_GE(thermal[QStringLiteral("seconds")].toDouble(), 2.0 * fitted.secsTo(started) - 2);
    EXPECT_LE(thermal[QStringLiteral("seconds")].toDouble(), 2.0 * fitted.secsTo(ended) + 2);
    EXPECT_EQ(thermal[QStringLiteral("measured_days")].toInt(), 40);
    // From 400 days ago to today, both included, there are 401 dates; 40 have day files, which
    // leaves 361.
    EXPECT_EQ(thermal[QStringLiteral("estimated_days")].toInt(), 361); // the others, and today
    EXPECT_DOUBLE_EQ(thermal[QStringLiteral("design_life_years")].toDouble(), 4.0);
    EXPECT_DOUBLE_EQ(thermal[QStringLiteral("theta_celsius")].toDouble(), 10.0);

    // The last five against the first: (0.925 + 0.91 + 0.895 + 0.88 + 0.865) / 5.
    const QJsonObject health = root[QStringLiteral("health")].toObject();
    EXPECT_NEAR(health[QStringLiteral("ratio")].toDouble(), 0.895, 1e-3);
    EXPECT_EQ(health[QStringLiteral("discharges_used")].toInt(), 10);
    // All ten discharges ran at 50 % load, which gives nothing to fit a dependence on load from.
    EXPECT_FALSE(health[QStringLiteral("peukert_fitted")].toBool());
    // The sag is 1.0 at the same load in every discharge, so the resistance has not moved.
    EXPECT_NEAR(root[QStringLiteral("resistance_index")].toObject()[QStringLiteral("ratio")].toDouble(), 1.0,
                1e-9);

    // The capacity line reaches 80 % of its start 100 days from today; the thermal age reaches 4 years
    // long after (800 of 1461 days used, 330 more at twice the pace).
    const QJsonObject forecast = root[QStringLiteral("forecast")].toObject();
    EXPECT_EQ(forecast[QStringLiteral("state")].toString(), QStringLiteral("date"));
    EXPECT_EQ(forecast[QStringLiteral("decided_by")].toString(), QStringLiteral("health"));
    const QDate date = QDate::fromString(forecast[QStringLiteral("date")].toString(), Qt::ISODate);
    // Health reaches 0.8 after 0.2 / 0.0005 = 400 days from the first discharge, which was 300
    // days ago. The day of slack covers rounding and the hour of the run.
    EXPECT_LE(std::abs(started.date().addDays(100).daysTo(date)), 1) << date.toString().toStdString();
    EXPECT_EQ(forecast[QStringLiteral("month")].toString(), date.toString(QStringLiteral("yyyy-MM")));
    EXPECT_EQ(forecast[QStringLiteral("status")].toString(), QStringLiteral("ok"));
    // Without this flag the loop would pass silently if the thermal criterion were absent from the
    // list.
    bool thermalFound = false;
    for (const QJsonValue &c : forecast[QStringLiteral("criteria")].toArray()) {
        const QJsonObject o = c.toObject();
        if (o[QStringLiteral("criterion")].toString() == QStringLiteral("thermal_age")) {
            thermalFound = true;
            const QDate t = QDate::fromString(o[QStringLiteral("date")].toString(), Qt::ISODate);
            // 1461 - 800 leaves 661 days of design life, used up at twice the pace in about 330.
            EXPECT_LE(std::abs(started.date().addDays(330).daysTo(t)), 2) << t.toString().toStdString();
        }
    }
    EXPECT_TRUE(thermalFound);

    const QJsonArray discharges = root[QStringLiteral("discharges")].toArray();
    // The battery date event and the damaged line are not discharges and must not be counted.
    ASSERT_EQ(discharges.size(), 10);
    // The oldest comes first: 40.0 * 1.0 / 4.0 gives its 10 minutes.
    const QJsonObject first = discharges[0].toObject();
    EXPECT_EQ(first[QStringLiteral("kind")].toString(), QStringLiteral("outage"));
    EXPECT_DOUBLE_EQ(first[QStringLiteral("minutes")].toDouble(), 10.0);
    EXPECT_TRUE(first[QStringLiteral("current_battery")].toBool());
}

TEST(BatteryReport, TextForAPersonAndTheRefusals)
{
    ReportFolder folder;
    ProgramRun run =
        runProgram({QStringLiteral("--battery-report"), QStringLiteral("--workdir"), folder.path()});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QString text = QString::fromUtf8(run.out);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Паспорт батареи: ") + folder.path())) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Замена батареи: "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("решает: ёмкость"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Разряды: 10"))) << text.toStdString();

    // An empty folder: not enough data, still a report.
    QTemporaryDir empty;
    run = runProgram({QStringLiteral("--battery-report"), QStringLiteral("--json"),
                      QStringLiteral("--workdir"), empty.path()});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(QJsonDocument::fromJson(run.out)
                  .object()[QStringLiteral("forecast")]
                  .toObject()[QStringLiteral("state")]
                  .toString(),
              QStringLiteral("not_enough_data"));
    EXPECT_TRUE(QDir(empty.path()).entryList(QDir::Files).isEmpty());

    // Status 1 answers a work folder that does not exist. The two calls after it expect 2, for
    // options that do not fit together: --json without the report, and the report with --headless.
    EXPECT_EQ(runProgram({QStringLiteral("--battery-report"), QStringLiteral("--workdir"),
                          empty.filePath(QStringLiteral("missing"))})
                  .status,
              1);
    EXPECT_EQ(runProgram({QStringLiteral("--json")}).status, 2);
    EXPECT_EQ(runProgram({QStringLiteral("--battery-report"), QStringLiteral("--headless")}).status, 2);
}
