/*
 * Checks the free functions that turn a unit's readings into what a window shows: gauge colours
 * and positions, figure texts, readiness frames with their notes, and the calibration mode note.
 * No window or host is needed, since each result depends on the arguments alone. Each test walks a
 * table of inputs and expected outputs placed on both sides of a limit, so moving a limit or
 * changing a rounding rule fails a named row.
 */
#include "ui/DisplayRules.h"

#include "protocol/NumberReading.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace kestrel;

namespace {

const QColor kGreen(0, 150, 0);
const QColor kYellow(234, 234, 0);
const QColor kRed(225, 0, 0);
const QColor kFrameGreen(0, 128, 0);
const QColor kFrameMaroon(128, 0, 0);

// The two wordings of the load note differ in their opening words and in the final full stop, and
// the tests compare whole strings.
const QString kLoadPolled =
    QStringLiteral("*   Перед калибровкой батарей необходимо увеличить нагрузку до 35% или более.");
const QString kLoadEdit =
    QStringLiteral("*   До калибровки батарей необходимо увеличить нагрузку до 35% или более");
const QString kCharge = QStringLiteral("*   Необходимо зарядить батареи до 100%");

} // namespace

TEST(DisplayRules, GaugeColoursChangeJustAboveTheirLimits)
{
    // The replies pass through StrToValue first, so leading zeros and a decimal comma are covered
    // too: "33,3" must colour like "033.3". The two scales run opposite ways: at 66.7 load turns
    // red while charge turns green.
    const struct
    {
        const char *reply;
        QColor load;
        QColor charge;
    } cases[] = {
        {"000.0", kGreen, kRed},     {"025.0", kGreen, kRed},   {"025.1", kGreen, kYellow},
        {"033.3", kGreen, kYellow},  {"33,3", kGreen, kYellow}, {"033.4", kYellow, kYellow},
        {"066.6", kYellow, kYellow}, {"066.7", kRed, kGreen},   {"150.0", kRed, kGreen},
    };
    for (const auto &c : cases) {
        const double value = StrToValue(QString::fromLatin1(c.reply));
        EXPECT_EQ(loadGaugeColor(value), c.load) << c.reply;
        EXPECT_EQ(chargeGaugeColor(value), c.charge) << c.reply;
    }
    EXPECT_EQ(loadGaugeColor(33.3), kGreen);
    // nextafter gives the very next double above 33.3. It must stay green although 33.4 is already
    // yellow, so a bare comparison with 33.3 would fail here.
    EXPECT_EQ(loadGaugeColor(std::nextafter(33.3, 100.0)), kGreen)
        << "rounding noise stays on the right side";
}

TEST(DisplayRules, GaugePositionRoundsHalfToEvenAndClamps)
{
    // Ties go to the even neighbour: 34.5 gives 34, 35.5 gives 36 and 0.5 gives 0. The 1e300 row
    // needs the clamp before any conversion to int, which could not hold it.
    const struct
    {
        double value;
        int position;
    } cases[] = {{34.5, 34}, {35.5, 36}, {99.5, 100}, {100.4, 100},
                 {150, 100}, {-3, 0},    {0.5, 0},    {1e300, 100}};
    for (const auto &c : cases)
        EXPECT_EQ(gaugePosition(c.value), c.position) << c.value;
}

TEST(DisplayRules, FigureIsTheShortestFormInTheLocale)
{
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    const QLocale c = QLocale::c();
    // 1234.5 must come out without a group separator, 0.1 + 0.2 without its binary tail, and
    // negative zero without its sign.
    const struct
    {
        double value;
        const QLocale &locale;
        const char *text;
    } cases[] = {
        {45.0, ru, "45"},       {27.65, ru, "27,65"}, {27.65, c, "27.65"}, {1234.5, ru, "1234,5"},
        {0.1 + 0.2, ru, "0,3"}, {100.0, ru, "100"},   {-0.0, ru, "0"},     {-5.0, ru, "-5"},
    };
    for (const auto &k : cases)
        EXPECT_EQ(figureText(k.value, k.locale).toStdString(), k.text) << k.value;
}

TEST(DisplayRules, ReadinessFramesAndNotesInBothWordings)
{
    for (const NoteWording wording : {NoteWording::Polled, NoteWording::Edit}) {
        const QString &loadNote = wording == NoteWording::Polled ? kLoadPolled : kLoadEdit;
        // shape4 follows load, which passes from 35, and shape5 follows charge, which passes only
        // at 100. A charge note standing alone keeps its leading line break, so it stays on the
        // second line.
        const struct
        {
            int load;
            int charge;
            bool enabled;
            QColor shape4;
            QColor shape5;
            QString label;
        } cases[] = {
            {40, 100, true, kFrameGreen, kFrameGreen, QString()},
            {35, 100, true, kFrameGreen, kFrameGreen, QString()},
            {20, 90, false, kFrameMaroon, kFrameMaroon, loadNote + "\n" + kCharge},
            {40, 90, false, kFrameGreen, kFrameMaroon, "\n" + kCharge},
            {20, 100, false, kFrameMaroon, kFrameGreen, loadNote},
            {34, 100, false, kFrameMaroon, kFrameGreen, loadNote},
            {100, 99, false, kFrameGreen, kFrameMaroon, "\n" + kCharge},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << "load " << c.load << " charge " << c.charge << " wording "
                                            << static_cast<int>(wording));
            const Readiness r = calibrationReadiness(c.load, c.charge, wording);
            EXPECT_EQ(r.buttonsEnabled, c.enabled);
            EXPECT_EQ(r.shape4, c.shape4);
            EXPECT_EQ(r.shape5, c.shape5);
            EXPECT_EQ(r.label3.toStdString(), c.label.toStdString());
        }
    }
}

TEST(DisplayRules, CalibrationModeNoteFollowsTheTemperatureOfGenerationTwo)
{
    const QString on = QStringLiteral("*   Режим калибровки ВКЛ");
    const QString off = QStringLiteral("*   Режим калибровки ВЫКЛ");
    // The limit lies between 0.5 and 0.6, and a temperature without a number counts as on. Other
    // generations get an empty text and an invalid colour.
    const struct
    {
        int generation;
        QString temperature;
        QString text;
        QColor color;
    } cases[] = {
        {2, "000.0", on, QColor(170, 0, 0)}, {2, "0.5", on, QColor(170, 0, 0)},
        {2, "NA", on, QColor(170, 0, 0)},    {2, "", on, QColor(170, 0, 0)},
        {2, "0.6", off, QColor(0, 140, 0)},  {2, "036.5", off, QColor(0, 140, 0)},
        {3, "000.0", QString(), QColor()},   {0, "036.5", QString(), QColor()},
    };
    for (const auto &c : cases) {
        const ModeNote note = calibrationModeNote(c.generation, c.temperature);
        EXPECT_EQ(note.text.toStdString(), c.text.toStdString())
            << c.generation << " " << c.temperature.toStdString();
        EXPECT_EQ(note.color, c.color) << c.generation << " " << c.temperature.toStdString();
    }
}
