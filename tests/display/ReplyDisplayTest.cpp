/*
 * Runs ReplyDisplay against a real form, a day history in a temporary folder, a clock moved by
 * hand and a host that records its calls. Most replies enter through poll(), which encodes them as
 * the raw bytes ShowPolledReply takes; some tests call ShowReply, DecodeReply or CheckAlerts
 * directly to look at one stage. Results are read back from the form's fields, the host's records,
 * the day grid and the unit model. The fixture is built anew for each test, but inside a test its
 * state carries over from one reply to the next, so the order of the calls matters.
 */
#include "ui/ReplyDisplay.h"

#include "common/Clock.h"
#include "common/Cp1251.h"
#include "display/DisplayHost.h"
#include "display/ReplyRules.h"
#include "records/DayFile.h"
#include "records/DayHistory.h"
#include "records/MessageLog.h"
#include "ui/CalibrationFrame.h"
#include "ui/Form1Layout.h"
#include "ui/ShapeFrame.h"
#include "ui/StatusFrame.h"
#include "ui/VerticalGauge.h"
#include "unit/UnitState.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace kestrel;

namespace {

// Records what the display asks of the rest of the program.
class RecordingHost : public DisplayHost
{
public:
    void postMessage(const QString &line) override { messages.append(line); }
    bool pollingRunning() const override { return polling; }
    // The flag really changes, so code that asks pollingRunning() after a pause gets a truthful
    // answer. The calls list keeps the order of pauses, waits and resumes, which the day change
    // and calibration tests compare as a whole.
    void PausePolling() override
    {
        polling = false;
        calls.push_back("pause");
    }
    void ResumePolling() override
    {
        polling = true;
        calls.push_back("resume");
    }
    // The wait is only written down, so the tests can check its length and place without spending
    // the time.
    void delayLink(std::chrono::milliseconds wait) override
    {
        calls.push_back("delay " + std::to_string(wait.count()));
    }
    int calibrating() const override { return calibratingValue; }
    // Changes made by the code under test leave an entry in calls. Tests set calibratingValue
    // directly for their starting state, which keeps that list empty.
    void setCalibrating(int value) override
    {
        calibratingValue = value;
        calls.push_back("calibrating " + std::to_string(value));
    }
    int generation() const override { return generationValue; }
    int trayValue() const override { return trayChoice; }
    void setTrayText(const QString &text) override { trayText = text; }
    void dayChanged() override { calls.push_back("dayChanged"); }

    // Messages are kept apart from calls, so the order between a message and a call is not
    // recorded.
    QStringList messages;
    std::vector<std::string> calls;
    bool polling = true;
    int calibratingValue = 0;
    int generationValue = 3;
    int trayChoice = 0;
    QString trayText;
};

const QColor kGaugeGreen(0, 150, 0);
const QColor kGaugeYellow(234, 234, 0);
const QColor kGaugeRed(225, 0, 0);
const QColor kFrameGreen(0, 128, 0);
const QColor kFrameMaroon(128, 0, 0);
const QColor kBorderBlue(0, 0, 150);
const QColor kBorderRed(150, 0, 5);

const QString kLoadNotePolled =
    QStringLiteral("*   Перед калибровкой батарей необходимо увеличить нагрузку до 35% или более.");
const QString kLoadNoteEdit =
    QStringLiteral("*   До калибровки батарей необходимо увеличить нагрузку до 35% или более");
const QString kChargeNote = QStringLiteral("*   Необходимо зарядить батареи до 100%");

// The poll list, in order; position 1 is the "Y" whose answer tells whether smart mode holds.
constexpr const char kPollList[] = "YcmnxBg>kEsoNlLMuOCFjPfQ0456";

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

class ReplyDisplayTest : public ::testing::Test
{
protected:
    // The display member is already constructed when this body runs, so its constructor gets a
    // form that setupUi has not filled yet and must not reach for the widgets. Both steps here
    // have to come before the first reply.
    ReplyDisplayTest()
    {
        form.setupUi(&window);
        days.startUp();
    }

    // The default index is any position but 1, because a 'Y' at position 1 is also judged as the
    // smart mode check and may post a message.
    void poll(char command, const char *reply, int index = 5)
    {
        display.ShowPolledReply(command, index, toCp1251(u8(reply)));
    }

    // Builds the expected message from the same clock and locale as the display. Whole lines can
    // be compared because the clock stands still until a test moves it.
    QString line(const char *text) const { return messageLine(clock.now(), u8(text), locale); }

    int loadPosition() const { return form.Frame1->LE21->position(); }
    int chargePosition() const { return form.Frame1->LE22->position(); }

    // Members are constructed in this order and destroyed in reverse. The display comes last
    // because it is given the form, host, history, clock and locale, and the folder comes first so
    // that it outlives the history using it.
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2024, 3, 14), QTime(12, 0, 7))};
    QMainWindow window;
    ui::Form1Layout form;
    RecordingHost host;
    DayHistory days{dir.path(), clock};
    QLocale locale{QLocale::Russian};
    ReplyDisplay display{form, host, days, clock, locale};
};

TEST_F(ReplyDisplayTest, EachCommandFillsExactlyItsFields)
{
    // Load 'P' and charge 'f' have no status field here, since Frame1 shows them by gauge and
    // label; their calibration fields take the figure in the locale, so "045.0" becomes "45". Note
    // that 'l' goes to LE14 and 'L' to LE13 on Frame1. An unknown command such as 'Z' must change
    // no field.
    const struct
    {
        char command;
        const char *reply;
        int status;      // Frame1 LE n, -1 for none
        int calibration; // Frame2 LE n, -1 for none
        const char *shown;
    } cases[] = {
        {'Y', "SM", -1, -1, "SM"},
        {'c', "UPS_IDEN", 1, 1, "UPS_IDEN"},
        {'m', "11/29/96", 2, 2, "11/29/96"},
        {'n', "WS9643050926", 3, 3, "WS9643050926"},
        {'x', "01/02/03", 4, 4, "01/02/03"},
        {'B', "27.87", 5, 5, "27.87"},
        {'g', "024", 6, -1, "024"},
        {'>', "000", 7, -1, "000"},
        {'k', "T", 8, 6, "30 секунд"},
        {'E', "336", 9, 7, "14 дней"},
        {'s', "H", 10, 8, "высокая"},
        {'o', "230", 11, 9, "230"},
        {'N', "229.6", 12, -1, "229.6"},
        {'l', "208", 14, 10, "208"},
        {'L', "231.8", 13, 11, "231.8"},
        {'M', "233.2", 15, -1, "233.2"},
        {'u', "253", 16, 12, "253"},
        {'O', "231.7", 17, -1, "231.7"},
        {'C', "036.0", 18, -1, "036.0"},
        {'F', "50.00", 19, -1, "50.00"},
        {'j', "0042:", 20, 18, "0042:"},
        {'P', "045.0", -1, 13, "45"},
        {'f', "027,65", -1, 19, "27,65"},
        {'Q', "08", 23, -1, "Работа в сети (On Line)"},
        {'0', "9A", -1, 14, "9A"},
        {'4', "35", -1, 15, "35"},
        {'5', "EF", -1, 16, "EF"},
        {'6', "F9", -1, 17, "F9"},
        {'Z', "whatever", -1, -1, ""},
        {'n', "", 3, 3, "NA"},
        {'c', "отсутствует", 1, 1, "отсутствует"},
    };
    const QString untouched = QStringLiteral("old");
    // Every field is reset to the marker text before each reply, so a value written to a wrong
    // field shows up as well as one that is missing. Frame1 has numbers without a line edit, hence
    // the null check; Frame2 has a field for each number from 1 to 19.
    for (const auto &c : cases) {
        for (int n = 0; n <= 23; ++n) {
            if (QLineEdit *field = form.Frame1->field(n))
                field->setText(untouched);
        }
        for (int n = 1; n <= 19; ++n)
            form.Frame2->field(n)->setText(untouched);

        poll(c.command, c.reply);

        const QString shown = u8(c.shown);
        for (int n = 0; n <= 23; ++n) {
            if (QLineEdit *field = form.Frame1->field(n)) {
                EXPECT_EQ(field->text(), n == c.status ? shown : untouched) << c.command << " Frame1.LE" << n;
            }
        }
        for (int n = 1; n <= 19; ++n)
            EXPECT_EQ(form.Frame2->field(n)->text(), n == c.calibration ? shown : untouched)
                << c.command << " Frame2.LE" << n;
    }
    EXPECT_TRUE(host.messages.isEmpty());
}

TEST_F(ReplyDisplayTest, GaugeColoursChangeJustAboveTheirLimits)
{
    // Same limits as the colour functions, now through the whole path from reply bytes to widget.
    // The rows for one gauge change its colour at nearly every step, so a stale colour is noticed.
    const struct
    {
        char command;
        const char *reply;
        QColor color;
    } cases[] = {
        {'P', "33.3", kGaugeGreen},  {'P', "33.4", kGaugeYellow}, {'P', "66.6", kGaugeYellow},
        {'P', "66.7", kGaugeRed},    {'f', "25", kGaugeRed},      {'f', "25.1", kGaugeYellow},
        {'f', "66.6", kGaugeYellow}, {'f', "66.7", kGaugeGreen},
    };
    for (const auto &c : cases) {
        poll(c.command, c.reply);
        const ui::VerticalGauge *gauge = c.command == 'P' ? form.Frame1->LE21 : form.Frame1->LE22;
        EXPECT_EQ(gauge->color(), c.color) << c.command << ' ' << c.reply;
    }
}

TEST_F(ReplyDisplayTest, GaugePositionIsRoundedAndClampedWhileTheFigureStaysWhole)
{
    // Only the gauge is limited and rounded: "150.25" puts it at 100 while both figures read
    // "150,25". A reply without a number counts as 0 in the gauge and in the figures.
    const struct
    {
        char command;
        const char *reply;
        int position;
        const char *figure;
    } cases[] = {
        {'P', "034.5", 34, "34,5"},     {'P', "035.5", 36, "35,5"},   {'f', "099.5", 100, "99,5"},
        {'P', "150.25", 100, "150,25"}, {'f', "отсутствует", 0, "0"}, {'P', "", 0, "0"},
    };
    for (const auto &c : cases) {
        poll(c.command, c.reply);
        const bool load = c.command == 'P';
        EXPECT_EQ(load ? loadPosition() : chargePosition(), c.position) << c.reply;
        EXPECT_EQ((load ? form.Frame1->L1 : form.Frame1->L2)->text(), u8(c.figure)) << c.reply;
        EXPECT_EQ((load ? form.Frame2->LE13 : form.Frame2->LE19)->text(), u8(c.figure)) << c.reply;
    }
}

TEST_F(ReplyDisplayTest, ReadinessFollowsTheGaugePositions)
{
    // Readiness is judged by the rounded gauge positions, not by the readings. "34.5" rounds to 34
    // and fails the limit of 35, while "99.5" rounds to 100 and passes as fully charged.
    const struct
    {
        const char *load;
        const char *charge;
        bool enabled;
        QColor shape4;
        QColor shape5;
        QString label3;
    } cases[] = {
        {"40", "100", true, kFrameGreen, kFrameGreen, QString()},
        {"20", "90", false, kFrameMaroon, kFrameMaroon, kLoadNotePolled + u'\n' + kChargeNote},
        {"34.5", "99.5", false, kFrameMaroon, kFrameGreen, kLoadNotePolled},
        {"35", "90", false, kFrameGreen, kFrameMaroon, u'\n' + kChargeNote},
    };
    // Load goes first and charge second, so the state checked below was worked out after the
    // second reply, with both gauges already at this row's values.
    for (const auto &c : cases) {
        poll('P', c.load);
        poll('f', c.charge);
        EXPECT_EQ(form.KalibButton1->isEnabled(), c.enabled) << c.load << '/' << c.charge;
        EXPECT_EQ(form.KalibButton2->isEnabled(), c.enabled) << c.load << '/' << c.charge;
        EXPECT_EQ(form.Shape4->penColor(), c.shape4) << c.load << '/' << c.charge;
        EXPECT_EQ(form.Shape5->penColor(), c.shape5) << c.load << '/' << c.charge;
        EXPECT_EQ(form.Label3->text(), c.label3) << c.load << '/' << c.charge;
    }
}

TEST_F(ReplyDisplayTest, EditReplyWordsTheLoadNoteItsOwnWayUntilTheNextPoll)
{
    poll('P', "20");
    poll('f', "100");
    ASSERT_EQ(form.Label3->text(), kLoadNotePolled);

    // ShowReply takes text, not raw bytes. The reply is about sensitivity, yet the load note is
    // reworded, because the readiness notes are worked out again for any reply.
    display.ShowReply('s', u8("H"));
    EXPECT_EQ(form.Label3->text(), kLoadNoteEdit);
    EXPECT_EQ(form.Frame1->LE10->text(), u8("высокая"));
    EXPECT_EQ(form.Frame2->LE8->text(), u8("высокая"));

    // Editors hand back what they decoded already.
    display.ShowReply('s', u8("высокая"));
    EXPECT_EQ(form.Frame2->LE8->text(), u8("высокая"));

    // A polled reply of an unrelated command is enough to bring the polled wording back.
    poll('F', "50.00");
    EXPECT_EQ(form.Label3->text(), kLoadNotePolled);
}

TEST_F(ReplyDisplayTest, CalibrationLeavesButtonsAndNotesAlone)
{
    poll('P', "40");
    poll('f', "100");
    // The buttons are enabled at this point. A charge of 50 would normally disable them and turn
    // Shape5 maroon; while calibrating only the gauge may move.
    host.calibratingValue = 1;
    poll('f', "50");

    EXPECT_EQ(chargePosition(), 50);
    EXPECT_TRUE(form.KalibButton1->isEnabled());
    EXPECT_TRUE(form.KalibButton2->isEnabled());
    EXPECT_EQ(form.Shape5->penColor(), kFrameGreen);
    EXPECT_EQ(form.Label3->text(), QString());
}

TEST_F(ReplyDisplayTest, OnlyTheFirstYOfTheListWatchesSmartMode)
{
    // The answer has to be exactly "SM": a longer text or lower case counts as lost. At position
    // 26 even an empty answer posts nothing.
    const struct
    {
        int index;
        const char *reply;
        bool lost;
    } cases[] = {
        {1, "SM", false}, {1, "", true},   {1, "отсутствует", true}, {1, "SMX", true},
        {1, "sm", true},  {26, "", false}, {26, "NA", false},
    };
    for (const auto &c : cases) {
        host.messages.clear();
        poll('Y', c.reply, c.index);
        EXPECT_EQ(host.messages, c.lost ? QStringList{line(" UPS не отвечает")} : QStringList{})
            << c.index << ' ' << c.reply;
    }

    // An alert riding on the answer is reported; what is left is still "SM".
    host.messages.clear();
    poll('Y', "SM!", 1);
    EXPECT_EQ(host.messages, QStringList{line(" сбой сети")});
}

TEST_F(ReplyDisplayTest, EditReplyOfYIsJudgedByTheLastPolledIndex)
{
    // ShowReply carries no list position, so the one from the last polled reply still applies. The
    // same "NA" is therefore ignored after position 26 and reported after position 1.
    poll('Y', "SM", 26);
    display.ShowReply('Y', u8("NA"));
    EXPECT_TRUE(host.messages.isEmpty());

    poll('Y', "SM", 1);
    display.ShowReply('Y', u8("NA"));
    EXPECT_EQ(host.messages, QStringList{line(" UPS не отвечает")});
}

TEST_F(ReplyDisplayTest, GenerationTwoShowsCalibrationModeFromTheTemperature)
{
    const QColor noteRed(170, 0, 0);
    const QColor noteGreen(0, 140, 0);
    const struct
    {
        const char *temperature;
        const char *note;
        QColor color;
    } cases[] = {
        {"000.0", "*   Режим калибровки ВКЛ", noteRed},  {"0.5", "*   Режим калибровки ВКЛ", noteRed},
        {"NA", "*   Режим калибровки ВКЛ", noteRed},     {"", "*   Режим калибровки ВКЛ", noteRed},
        {"0.6", "*   Режим калибровки ВЫКЛ", noteGreen}, {"036.0", "*   Режим калибровки ВЫКЛ", noteGreen},
    };
    // The note depends on the generation as well as the temperature, so the host must report 2
    // before the first reply.
    host.generationValue = 2;
    for (const auto &c : cases) {
        poll('C', c.temperature);
        EXPECT_EQ(form.Label8->text(), u8(c.note)) << c.temperature;
        EXPECT_EQ(display.label8Color(), c.color) << c.temperature;
    }

    // A temperature field still empty counts as 0, whatever reply comes.
    form.Frame1->LE18->clear();
    // The note is worked out from the text in the temperature field on each reply, not from the
    // reply just received, so a frequency reply is enough to refresh it.
    poll('F', "50.00");
    EXPECT_EQ(form.Label8->text(), u8("*   Режим калибровки ВКЛ"));

    // Label8 still holds the note from the reply before, so this also proves that another
    // generation clears it.
    host.generationValue = 3;
    poll('C', "000.0");
    EXPECT_EQ(form.Label8->text(), QString());
}

TEST_F(ReplyDisplayTest, RegisterFourIsLeftAloneOnGenerationTwo)
{
    // On generation 3 the same reply fills LE15, as the field table above shows; here the marker
    // must survive.
    form.Frame2->LE15->setText(QStringLiteral("old"));
    host.generationValue = 2;
    poll('4', "35");
    EXPECT_EQ(form.Frame2->LE15->text(), QStringLiteral("old"));
}

TEST_F(ReplyDisplayTest, ReadingsAreStoredUnchangedAndFeedTheTray)
{
    // Slots count from 0 while the grid's readings start at row 1, hence the added one. The clock
    // stands at 12:00:07, which belongs to the row labelled 12:00:00.
    const int row = CurrentSlot(clock.now().time()) + 1;
    ASSERT_EQ(timeLabel(row), QStringLiteral("12:00:00"));
    // 'L', 'C' and 'B' go to columns 1, 2 and 3. The tray value is rounded with ties to even, so
    // 228.5 gives 228 and 229.5 gives 230. In the grid a CR and an LF each become a space, but the
    // tray still reads 27.87 out of that reply and shows 28.
    const struct
    {
        char command;
        int trayChoice;
        const char *reply;
        int column;
        const char *stored;
        const char *tray; // nullptr: the tray shows another value
    } cases[] = {
        {'L', 1, "228.5", 1, "228.5", "228"},      {'L', 1, "229.5", 1, "229.5", "230"},
        {'L', 1, "230.5", 1, "230.5", "230"},      {'C', 2, "036.5", 2, "036.5", "36"},
        {'B', 3, "27.87", 3, "27.87", "28"},       {'L', 1, "", 1, "NA", "0"},
        {'L', 2, "231.0", 1, "231.0", nullptr},    {'C', 3, "037.0", 2, "037.0", nullptr},
        {'B', 3, "27\r\n.87", 3, "27  .87", "28"},
    };
    for (const auto &c : cases) {
        host.trayChoice = c.trayChoice;
        // This marker stays when the tray is set to show another value, which proves that
        // setTrayText was not called.
        host.trayText = QStringLiteral("unset");
        QString reply = u8(c.reply);
        display.DecodeReply(c.command, reply);
        // DecodeReply works on its argument in place. For a reading the only change is that an
        // empty reply becomes "NA"; the cleaned text in the grid is a separate result.
        EXPECT_EQ(reply, u8(c.reply).isEmpty() ? QStringLiteral("NA") : u8(c.reply)) << c.reply;
        EXPECT_EQ(days.grid().cell(c.column, row), u8(c.stored)) << c.reply;
        EXPECT_EQ(host.trayText, c.tray ? u8(c.tray) : QStringLiteral("unset")) << c.reply;
    }
}

TEST_F(ReplyDisplayTest, DecodingReplacesCodesAndStoresNothingElse)
{
    // Texts that are not a known code pass through as they are, such as "14" for 'E'. That matters
    // because editors hand back decoded text, which goes through decoding once more.
    const struct
    {
        char command;
        const char *reply;
        const char *shown;
    } cases[] = {
        {'s', "A", "автокоррекция"}, {'k', "NA", "NA"},       {'E', "14", "14"},
        {'Q', "50", "50"},           {'Q', "00", "Выключен"}, {'g', "", "NA"},
    };
    const int row = CurrentSlot(clock.now().time()) + 1;
    for (const auto &c : cases) {
        QString reply = u8(c.reply);
        display.DecodeReply(c.command, reply);
        EXPECT_EQ(reply, u8(c.shown)) << c.command << ' ' << c.reply;
        QString again = reply;
        display.DecodeReply(c.command, again);
        EXPECT_EQ(again, reply) << "decoding twice changes nothing";
    }
    // None of these commands belongs to a grid column, so the three reading columns must still be
    // blank.
    for (int column = 1; column <= 3; ++column)
        EXPECT_EQ(days.grid().cell(column, row), QString());
}

TEST_F(ReplyDisplayTest, FirstReplyAfterMidnightChangesTheDayBeforeStoring)
{
    const QDate first(2024, 3, 14);
    // Two seconds before midnight falls in the day's last slot, which is row kDayRows - 1. The
    // second history is started at this time, while the fixture's own was started at noon.
    clock.set(QDateTime(first, QTime(23, 59, 58)));
    DayHistory lateDays(dir.path(), clock);
    lateDays.startUp();
    ReplyDisplay late(form, host, lateDays, clock, locale);

    QString evening = QStringLiteral("231.0");
    late.DecodeReply('L', evening);
    EXPECT_TRUE(host.calls.empty()) << "no day change within the day";

    // Polling running: held for the change, then resumed.
    clock.set(QDateTime(first.addDays(1), QTime(0, 0, 5)));
    QString night = QStringLiteral("229.0");
    late.DecodeReply('L', night);
    // The day changes before polling resumes and the host hears of it last. The reply then lands
    // in row 1 of the new day; storing it first would have put it into the old day.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"pause", "resume", "dayChanged"}));
    EXPECT_TRUE(host.polling);
    EXPECT_EQ(lateDays.dayFile(), dayFileName(first.addDays(1)));
    EXPECT_EQ(lateDays.grid().cell(1, 1), QStringLiteral("229.0"));
    EXPECT_EQ(timeLabel(1), QStringLiteral("00:00:00"));
    EXPECT_EQ(lateDays.grid().cell(1, kDayRows - 1), QString());

    // Reads the finished day back from its file. The evening reading must be in the last row and
    // every earlier row blank, so the night reading did not slip into the old day.
    DayGrid saved(0, 0);
    ASSERT_EQ(LoadDay(QDir(dir.path()).filePath(dayFileName(first)), saved), LoadStatus::Ok);
    EXPECT_EQ(saved.cell(1, kDayRows - 1), QStringLiteral("231.0"));
    for (int row = 1; row < kDayRows - 1; ++row)
        ASSERT_EQ(saved.cell(1, row), QString()) << "row " << row;

    // Paused by an editor: the change leaves it paused, whatever the command.
    host.calls.clear();
    // Pausing is still requested when polling already stands still, but the resume is left out,
    // because the state found before the change decides. The 's' reply stores no reading and still
    // triggers the change.
    host.polling = false;
    clock.set(QDateTime(first.addDays(2), QTime(0, 0, 5)));
    QString sensitivity = QStringLiteral("H");
    late.DecodeReply('s', sensitivity);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"pause", "dayChanged"}));
    EXPECT_FALSE(host.polling);
    EXPECT_EQ(lateDays.dayFile(), dayFileName(first.addDays(2)));
}

TEST_F(ReplyDisplayTest, AlertsAreRemovedAndTheLastOneIsReported)
{
    // Every alert character is taken out and only the last one is reported, so "!$" posts just the
    // mains return. Removal closes the gap: "2!3?0.5" becomes "230.5". The double quote lies
    // between '!' and '#' in ASCII but is no alert, so a plain range check would fail that row.
    const struct
    {
        const char *text;
        const char *message; // nullptr: nothing posted
        const char *rest;
    } cases[] = {
        {"!", " сбой сети", ""},
        {"#", " замена батареи", ""},
        {"$", " сеть восстановлена", ""},
        {"%", " разряжена батарея", ""},
        {"&", " не определено", ""},
        {"*", " ожидание выключения", ""},
        {"+", " возвратный сигнал при заряде батареи", ""},
        {"=", " возврат из аварийного состояния", ""},
        {"?", " аварийное состояние", ""},
        {"|", " изменение переменных в EEPROM", ""},
        {"!$", " сеть восстановлена", ""},
        {"!#$%&*+=?|", " изменение переменных в EEPROM", ""},
        {"SM%", " разряжена батарея", "SM"},
        {"2!3?0.5", " аварийное состояние", "230.5"},
        {"a\"b", nullptr, "a\"b"},
        {"отсутствует", nullptr, "отсутствует"},
        {"", nullptr, ""},
    };
    for (const auto &c : cases) {
        host.messages.clear();
        QString text = u8(c.text);
        display.CheckAlerts(text);
        EXPECT_EQ(text, u8(c.rest)) << c.text;
        EXPECT_EQ(host.messages, c.message ? QStringList{line(c.message)} : QStringList{}) << c.text;
    }
    // Outside a calibration even '$' causes no pause, and the cancel frame keeps its colour.
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(form.Border->penColor(), kBorderBlue);
}

TEST_F(ReplyDisplayTest, MainsFailureDuringCalibrationIsTheCalibration)
{
    // The same character that reports a mains failure elsewhere gets another message here, and the
    // calibration goes on.
    host.calibratingValue = 1;
    QString text = QStringLiteral("!");
    display.CheckAlerts(text);
    EXPECT_EQ(host.messages, QStringList{line(" идет калибровка")});
    EXPECT_EQ(host.calibratingValue, 1);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(ReplyDisplayTest, MainsBackEndsTheCalibration)
{
    host.calibratingValue = 1;
    // Puts the window into the state it has during a calibration: the page locked and the cancel
    // panel shown. The mains return has to undo both.
    form.Page->setEnabled(false);
    form.PCancel->show();

    QString text = QStringLiteral("$");
    display.CheckAlerts(text);

    EXPECT_EQ(host.calibratingValue, 0);
    EXPECT_TRUE(form.Page->isEnabled());
    // isHidden is asked because the test window itself is not shown, so isVisible would be false
    // for the panel in any case.
    EXPECT_TRUE(form.PCancel->isHidden());
    EXPECT_EQ(host.messages, QStringList{line(" калибровка успешно закончена")});
    // The flag is cleared between two waits and while polling is paused. Changing this order would
    // alter what the poller can see during the switch.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"pause", "delay 100", "calibrating 0", "delay 100", "resume"}));
    EXPECT_TRUE(host.polling);
    EXPECT_EQ(form.Border->penColor(), kBorderBlue) << "no blink once the calibration is over";
}

TEST_F(ReplyDisplayTest, CancelFrameBlinksOncePerCallWhileCalibrating)
{
    host.calibratingValue = 1;
    // Each call flips the colour, even with an empty text. The frame starts blue, so three calls
    // give red, blue and red.
    for (const QColor &expected : {kBorderRed, kBorderBlue, kBorderRed}) {
        QString text;
        display.CheckAlerts(text);
        EXPECT_EQ(form.Border->penColor(), expected);
    }
    EXPECT_TRUE(host.messages.isEmpty());
}

TEST_F(ReplyDisplayTest, GarbledAndHugeRepliesAreShownWithoutTheirAlerts)
{
    QByteArray binary;
    binary.reserve(100 * 1024);
    // The next byte is the current size modulo 256, so the buffer runs through all byte values 400
    // times, with NUL, line breaks and every alert character among them.
    while (binary.size() < 100 * 1024)
        binary.append(char(binary.size() % 256));
    const QByteArray replies[] = {binary, "\xee\xf2\xf1\xf3\xf2\xf1\xf2\xe2\xf3\xe5\xf2", "1!2$3%4"};

    const std::string list = kPollList;
    for (const QByteArray &reply : replies) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            host.messages.clear();
            display.ShowPolledReply(list[i], int(i) + 1, reply);
            const bool hasAlert = reply.contains('!');
            const bool smartLost = i == 0;
            // However many alerts a reply holds, it posts one message. Position 1 adds another,
            // since none of these replies is "SM": the first reply gives two messages there and
            // one at each other position.
            EXPECT_EQ(host.messages.size(), int(hasAlert) + int(smartLost)) << list[i];
        }
        for (int n = 1; n <= 19; ++n) {
            const QString shown = form.Frame2->field(n)->text();
            EXPECT_FALSE(shown.contains(u'!') || shown.contains(u'$') || shown.contains(u'|')) << n;
        }
    }
    // The last reply was "1!2$3%4", and without its three alert characters the register field
    // shows 1234.
    EXPECT_EQ(form.Frame2->LE14->text(), QStringLiteral("1234"));
}

} // namespace

// Whatever a window shows for a reply, the unit model holds too: the servers and the service
// see the same texts. One recorded pass through the poll list of each generation, with alert
// characters mixed into some replies.
TEST_F(ReplyDisplayTest, TheModelHoldsWhatTheWindowShowsForEachGeneration)
{
    // Replies are matched to commands by position in the list, so both must have the same length;
    // this is asserted before the loop indexes them.
    struct Recorded
    {
        int generation;
        const char *list;
        std::vector<const char *> replies;
    };
    // The first pass carries one '!' inside the reply to 'l', the second one '$' behind the
    // battery voltage. The second also has an empty reply for 'x' and a comma in the charge, and
    // its list asks 'Y' again where the first asks '4'.
    const Recorded passes[] = {
        {3,
         "YcmnxBg>kEsoNlLMuOCFjPfQ0456",
         {"SM",    "UPS_IDEN", "11/29/96", "WS9643050926", "01/02/03", "27.87", "024",   "000", "T",
          "336",   "H",        "230",      "229.6",        "!208",     "231.8", "233.2", "253", "231.7",
          "036.0", "50.00",    "0042:",    "045.0",        "100.0",    "08",    "9A",    "35",  "EF",
          "F9"}},
        {2,
         "YcmnxBg>kEsoNlLMuOCFjPfQ0Y56",
         {"SM",    "KESTREL", "05/14/99", "NS0012", "",      "13.61$", "012", "001",   "L",     "OFF",
          "A",     "220",     "218.1",    "196",    "220.3", "224.0",  "253", "220.1", "000.0", "50.00",
          "0007:", "012.4",   "027,65",   "10",     "C2",    "SM",     "11",  "3F"}},
    };
    for (const Recorded &pass : passes) {
        host.generationValue = pass.generation;
        ASSERT_EQ(std::strlen(pass.list), pass.replies.size());
        for (size_t i = 0; i < pass.replies.size(); ++i)
            poll(pass.list[i], pass.replies[i], static_cast<int>(i) + 1);

        // Taken after the whole pass, so it holds the last reply of every command in the list.
        const UnitSnapshotPtr unit = display.unit().snapshot();
        for (const char command : std::string(pass.list)) {
            const UnitReading *reading = unit->reply(command);
            ASSERT_NE(reading, nullptr) << command;
            EXPECT_FALSE(reading->shown.contains(u'!') || reading->shown.contains(u'$')) << command;
        }
        // Each field against the model's text of the command it shows.
        const struct
        {
            char command;
            int status;
        } fields[] = {{'c', 1},  {'m', 2},  {'n', 3},  {'x', 4},  {'B', 5},  {'g', 6},  {'>', 7},
                      {'k', 8},  {'E', 9},  {'s', 10}, {'o', 11}, {'N', 12}, {'L', 13}, {'l', 14},
                      {'M', 15}, {'u', 16}, {'O', 17}, {'C', 18}, {'F', 19}, {'j', 20}, {'Q', 23}};
        for (const auto &f : fields)
            EXPECT_EQ(form.Frame1->field(f.status)->text(), unit->reply(f.command)->shown)
                << "generation " << pass.generation << " " << f.command;
        // The gauges are compared with the model's numbers put through the same rounding. In the
        // second pass a charge of 27.65 gives position 28, while the label keeps "27,65".
        EXPECT_EQ(loadPosition(), gaugePosition(*unit->loadPercent()));
        EXPECT_EQ(chargePosition(), gaugePosition(*unit->chargePercent()));
        EXPECT_EQ(form.Frame1->L2->text(), figureText(*unit->chargePercent(), locale));
    }
    const UnitSnapshotPtr unit = display.unit().snapshot();
    // Alert counts add up over both passes, one of each kind, while status and readings are those
    // of the last pass. The status text "10" is read as hexadecimal, and the voltage is a number
    // only because its '$' was removed first.
    EXPECT_EQ(unit->alerts.at('!'), 1u);
    EXPECT_EQ(unit->alerts.at('$'), 1u);
    EXPECT_EQ(*unit->statusBits(), 0x10) << "the last pass's status";
    EXPECT_TRUE(unit->flag(StatusFlag::OnBattery));
    EXPECT_EQ(*unit->batteryVoltage(), 13.61);
    EXPECT_EQ(unit->reply('x')->shown, QStringLiteral("NA"));
    EXPECT_FALSE(unit->number('x')) << "no answer is no value";
}

// A reply that is no value is still shown as it came, but the model takes it as no reading: the
// exchange counts as failed, and two in a row without a valid reply make the unit silent.
TEST_F(ReplyDisplayTest, RepliesThatAreNoValueFailTheirExchangeAndTwoInARowMakeTheUnitSilent)
{
    // Fetches a new snapshot at each use, so every check sees the state after the latest reply.
    const auto unit = [this] { return display.unit().snapshot(); };
    poll('L', "231.8");
    const QDateTime answeredAt = clock.now();
    EXPECT_EQ(unit()->exchanges, 1u);
    EXPECT_EQ(unit()->failedExchanges, 0u);

    clock.advanceSeconds(2);
    poll('P', "NA"); // the unit answers, without a value: not silence
    clock.advanceSeconds(2);
    poll('B', "отсутствует");
    // If the "NA" before it had counted towards silence, this would be the second miss and the
    // unit would be silent already.
    EXPECT_FALSE(unit()->silent) << "one exchange without a valid reply";
    EXPECT_EQ(form.Frame1->LE5->text(), u8("отсутствует")) << "the window shows it as before";
    clock.advanceSeconds(2);
    poll('C', "x3;Q");
    EXPECT_TRUE(unit()->silent) << "two in a row";
    // Starting from 12:00:07 with two seconds a step, silence begins at 12:00:13, the time of the
    // second miss, not of the first.
    EXPECT_EQ(unit()->silentSince, clock.now());
    // Of the four exchanges only the first gave a value. The "NA" counts as failed and yet moves
    // lastReadingAt to 12:00:09, so the two facts are kept separately.
    EXPECT_EQ(unit()->exchanges, 4u);
    EXPECT_EQ(unit()->failedExchanges, 3u) << "\"NA\" where a number belongs fails too";
    EXPECT_EQ(unit()->lastReadingAt, answeredAt.addSecs(2)) << "the \"NA\" was the unit's last answer";
    EXPECT_FALSE(unit()->number('B'));
    EXPECT_FALSE(unit()->number('C'));
    EXPECT_FALSE(unit()->temperature()) << "garbage never reads as a number";

    clock.advanceSeconds(2);
    poll('L', "230.0");
    EXPECT_FALSE(unit()->silent) << "a valid reply ends the silence";
    EXPECT_EQ(unit()->lastReadingAt, clock.now());

    // The NUL command of the first pass asks nothing: it counts neither way.
    display.ShowPolledReply('\0', 29, toCp1251(u8("отсутствует")));
    // Four exchanges and the valid one after them make five; counting the NUL command would give
    // six.
    EXPECT_EQ(unit()->exchanges, 5u);
}

// The status read while polling pauses: the model learns it, the window shows nothing of it,
// and an alert that came with it still counts after it.
TEST_F(ReplyDisplayTest, AStatusReadReachesTheModelOnly)
{
    // The rules get a model of their own and no form, so the checks read this model and not the
    // one inside the display.
    UnitState model;
    ReplyRules rules(host, days, clock, locale, model);
    const QString before = form.Frame1->LE23->text();
    rules.statusRead("10");
    EXPECT_EQ(*model.snapshot()->statusBits(), 0x10);
    EXPECT_EQ(model.snapshot()->statusAt(), clock.now());
    EXPECT_EQ(model.snapshot()->exchanges, 1u);
    EXPECT_EQ(form.Frame1->LE23->text(), before);
    EXPECT_TRUE(host.calls.empty()) << "no day change, no pause";

    QString mainsBack = QStringLiteral("$");
    rules.CheckAlerts(mainsBack);
    // No status has been read since the alert, so the flag can only come from the alert itself.
    EXPECT_TRUE(model.snapshot()->flag(StatusFlag::OnLine)) << "the alert tells the status at once";
    // The alert is split off before the status is read, so "50%" gives 0x50 and one count for '%'.
    rules.statusRead("50%"); // as the exchange gives it: "50", CR LF, then the alert
    EXPECT_EQ(*model.snapshot()->statusBits(), 0x50) << "the read replaces what the alert told";
    EXPECT_EQ(model.snapshot()->alerts.at('%'), 1u);
    // Only the end is compared, because the line begins with the time.
    EXPECT_TRUE(host.messages.last().endsWith(u8(" разряжена батарея")));
    rules.statusRead(toCp1251(u8("отсутствует")));
    rules.statusRead(toCp1251(u8("отсутствует")));
    // Failed status reads count towards silence like failed polls: two in a row are enough.
    EXPECT_TRUE(model.snapshot()->silent);
    EXPECT_EQ(model.snapshot()->failedExchanges, 2u);
}
