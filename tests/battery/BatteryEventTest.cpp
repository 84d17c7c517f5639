#include "battery/BatteryEvent.h"

#include <gtest/gtest.h>

using namespace kestrel;

namespace {

QDateTime at(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

BatteryEvent outage()
{
    BatteryEvent e;
    e.time = at(2026, 3, 5, 14, 3, 22);
    e.kind = BatteryEventKind::Outage;
    e.minutes = 12.5;
    e.load = 41.3;
    e.chargeStart = 100;
    e.chargeEnd = 62.4;
    e.voltageStart = 27.24;
    e.voltageEnd = 24.91;
    e.sag = 1.62;
    e.temperature = 33.6;
    return e;
}

} // namespace

TEST(BatteryCsv, LinesReadBackAsTheEventsWritten)
{
    BatteryEvent selfTest = outage();
    selfTest.kind = BatteryEventKind::SelfTest;
    selfTest.minutes = 0.15;
    selfTest.selfTest = QStringLiteral("BT");
    BatteryEvent result;
    result.time = at(2026, 3, 6, 1, 0);
    result.kind = BatteryEventKind::SelfTestResult;
    result.selfTest = QStringLiteral("OK");
    BatteryEvent date;
    date.time = at(2026, 1, 1, 9, 30);
    date.kind = BatteryEventKind::BatteryDate;
    date.batteryDate = QDate(2025, 12, 30);
    BatteryEvent notice;
    notice.time = at(2026, 7, 1, 10, 0);
    notice.kind = BatteryEventKind::ForecastNotice;
    BatteryEvent calibration = outage();
    calibration.kind = BatteryEventKind::Calibration;
    calibration.sag.reset(); // unknown readings stay unknown
    calibration.load.reset();

    const BatteryEvent events[] = {outage(), selfTest, result, date, notice, calibration};
    QByteArray file = batteryCsvHeader();
    for (const BatteryEvent &e : events)
        file += formatBatteryLine(e);
    const BatteryCsv csv = parseBatteryCsv(file);
    EXPECT_EQ(csv.damagedLines, 0);
    ASSERT_EQ(csv.events.size(), std::size(events));
    for (std::size_t i = 0; i < std::size(events); ++i)
        EXPECT_EQ(csv.events[i], events[i]) << formatBatteryLine(events[i]).toStdString();
}

TEST(BatteryCsv, LineFormIsFixed)
{
    const QByteArray line = formatBatteryLine(outage());
    // The time with its offset from UTC, so a file read in another zone keeps the moment.
    const QDateTime t = outage().time;
    const QByteArray stamp = t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate).toLatin1();
    EXPECT_EQ(line, stamp + ",outage,12.50,41.3,100.0,62.4,27.24,24.91,1.62,33.6,,\n");
    EXPECT_EQ(batteryCsvHeader(), "time,kind,minutes,load_percent,charge_start_percent,charge_end_percent,"
                                  "voltage_start,voltage_end,sag_volts,temperature_celsius,self_test,"
                                  "battery_date\n");
    // A result text can never break the line or its fields.
    BatteryEvent odd;
    odd.time = t;
    odd.kind = BatteryEventKind::SelfTestResult;
    odd.selfTest = QStringLiteral("B,T\r\n\"x\"");
    const BatteryCsv back = parseBatteryCsv(formatBatteryLine(odd));
    ASSERT_EQ(back.events.size(), 1u);
    EXPECT_EQ(back.events[0].selfTest, QStringLiteral("B T   x"));
}

TEST(BatteryCsv, DamagedLinesAreCountedAndSkipped)
{
    const QByteArray good = formatBatteryLine(outage());
    struct Case
    {
        const char *what;
        QByteArray line;
    };
    const Case damaged[] = {
        {"too few fields", "2026-03-05T14:03:22+03:00,outage,1,2\n"},
        {"unknown kind", QByteArray(good).replace(",outage,", ",explosion,")},
        {"bad time", "yesterday" + good.mid(good.indexOf(','))},
        {"a number that is none", formatBatteryLine(outage()).replace(",41.3,", ",4x.3,")},
        {"a battery date without its date", "2026-03-05T14:03:22+03:00,battery_date,,,,,,,,,,\n"},
        {"a discharge without minutes", formatBatteryLine(outage()).replace(",12.50,", ",,")},
        {"binary junk", QByteArray("\x01\x02\xff,\xfe\n", 6)},
        // A spreadsheet's re-save with decimal commas: every number splits in two and the columns
        // shift (the load would read as 50, the charge as 41).
        {"decimal commas",
         "2026-03-05T14:03:22+03:00,outage,12,50,41,3,100,0,62,4,27,24,24,91,1,62,33,6,,\n"},
        // Only the minutes with a decimal comma: the load would read as 50, the charge as 41.3.
        {"minutes with a decimal comma", QByteArray(good).replace(",12.50,", ",12,50,")},
        {"one field more", good.chopped(1) + ",extra\n"},
        {"a comma after the last field", good.chopped(1) + ",\n"},
        // An edit saved in Windows-1251: "ОК" as the result is 0xCE 0xCA, no UTF-8.
        {"a result in Windows-1251",
         "2026-03-06T10:00:05+03:00,self_test,0.15,40.0,100.0,99.5,27.24,25.30,1.95,"
         "33.0,\xce\xca,\n"},
        {"Windows-1251 in a number's field", QByteArray(good).replace(",41.3,", ",41.3\xb0,")},
    };
    for (const Case &c : damaged) {
        const QByteArray file =
            batteryCsvHeader() + formatBatteryLine(outage()) + c.line + formatBatteryLine(outage());
        const BatteryCsv csv = parseBatteryCsv(file);
        EXPECT_EQ(csv.events.size(), 2u) << c.what;
        EXPECT_EQ(csv.damagedLines, 1) << c.what;
        EXPECT_EQ(csv.firstDamagedLine, 3) << c.what;
        for (const BatteryEvent &e : csv.events)
            EXPECT_EQ(e, outage()) << c.what;
    }
    // Text that is UTF-8 is read whatever its letters.
    BatteryEvent russian = outage();
    russian.kind = BatteryEventKind::SelfTestResult;
    russian.selfTest = QStringLiteral("ОК");
    const BatteryCsv csv = parseBatteryCsv(formatBatteryLine(russian));
    EXPECT_EQ(csv.damagedLines, 0);
    ASSERT_EQ(csv.events.size(), 1u);
    EXPECT_EQ(csv.events[0].selfTest, QStringLiteral("ОК"));
}

TEST(BatteryCsv, TornLastLineHeadersAndLineEnds)
{
    QByteArray line = formatBatteryLine(outage());
    // A last line without its line end was cut short by a crash: not an event.
    BatteryCsv csv = parseBatteryCsv(batteryCsvHeader() + line + line.left(30));
    EXPECT_EQ(csv.events.size(), 1u);
    EXPECT_EQ(csv.damagedLines, 1);
    // CR LF (a file edited on Windows), blank lines and a header again further down are fine.
    QByteArray crlf = line;
    crlf.replace('\n', "\r\n");
    csv = parseBatteryCsv(batteryCsvHeader() + crlf + "\r\n\n" + batteryCsvHeader() + line);
    EXPECT_EQ(csv.events.size(), 2u);
    EXPECT_EQ(csv.damagedLines, 0);
    // No header at all (lines appended by hand) is read too.
    csv = parseBatteryCsv(line + line);
    EXPECT_EQ(csv.events.size(), 2u);
    EXPECT_TRUE(parseBatteryCsv({}).events.empty());
}

TEST(BatteryCsv, FailedSelfTestIsBtOnly)
{
    EXPECT_TRUE(isFailedSelfTest(QStringLiteral("BT")));
    EXPECT_TRUE(isFailedSelfTest(QStringLiteral(" bt ")));
    for (const char *other : {"OK", "NG", "NO", "", "BTX"})
        EXPECT_FALSE(isFailedSelfTest(QString::fromLatin1(other))) << other;
}
