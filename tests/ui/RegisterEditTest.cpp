/*
 * Checks how a register of the unit is brought to a typed target: OK reads the register, then a
 * step key and a read-back alternate until the value read equals the target. openRegister() opens
 * the panel PIzm3 and compares it with the unit; stepTo() builds on it, runs a whole change and
 * returns the logged bytes. Later tests end the stepping in other ways: a refused step, an
 * unreadable or missing reply, no direction, the limit of 256 steps, X, or closing the window.
 * Polling stays paused while the panel is open, so the log of that time can be compared exactly.
 */
#include "support/ByteTiming.h"
#include "support/UnitWindow.h"
#include "ui/UpDown.h"
#include "ui/edit/EditSession.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// This reply decides the generation the window works with, and the step keys follow from it: "GQD"
// gives 2 and "GXD" gives 0 in the tests below.
sim::SimOptions options(QByteArray vReply = "GWD")
{
    sim::SimOptions o;
    o.vReply = std::move(vReply);
    o.replyDelayMs = 3;
    o.eepromAlertDelayMs = 40; // so "|" arrives inside the replies of the stepping
    return o;
}

// A line edit inserts the event's text, not its key code, so typing a character needs `text`;
// Return and Escape do without it.
void press(QWidget *target, int key, const QString &text = {})
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &event);
}

// Opens the register panel of `field` and checks it shows the unit's value.
void openRegister(UnitWindow &u, QLineEdit *field)
{
    const char reg = static_cast<char>(field->property("Tag").toInt());
    u.edit(field);
    // A failed ASSERT leaves this function but not the test that called it, so the caller goes on
    // with the panel closed.
    ASSERT_TRUE(waitFor([&] { return u.ui().PIzm3->isVisible(); }, 5s));
    const QByteArray value = u.ups->reply(reg);
    EXPECT_EQ(u.ui().Text3->text(), QString::fromLatin1(value));
    // The arrows must start from the same value as the text, parsed as hex: "A8" is position 168.
    EXPECT_EQ(u.ui().UpDown->position(), value.toInt(nullptr, 16));
    EXPECT_TRUE(u.ui().Label5->text().isEmpty());
    EXPECT_FALSE(u.ui().Page->isEnabled());
}

// One change of a register from start to end. `after` is the value the unit must hold at the end,
// which may be spelled differently from `typed`, as in "5" and "05".
struct Stepping
{
    int field;
    const char *start;
    const char *typed;
    QByteArray bytes; // what the unit receives after OK
    const char *after;
};

// OK with `typed` in Text3; returns once the panel has closed.
std::vector<HostByte> stepTo(UnitWindow &u, const Stepping &c)
{
    QLineEdit *field = u.ui().Frame2->field(c.field);
    const char reg = static_cast<char>(field->property("Tag").toInt());
    // The start value has to be in the unit before the panel opens, as the opening read fills
    // Text3 and the arrows.
    u.ups->setReply(reg, c.start);
    openRegister(u, field);
    u.ui().Text3->setText(QString::fromLatin1(c.typed));
    const auto t0 = sim::SimClock::now();
    press(u.ui().Text3, Qt::Key_Return);
    EXPECT_EQ(u.ui().Label5->text(), QStringLiteral("Ждите идёт переустановка регистра"));
    EXPECT_TRUE(waitFor([&] { return !u.ui().PIzm3->isVisible(); }, 20s));
    EXPECT_TRUE(u.ui().Page->isEnabled());
    EXPECT_TRUE(waitFor([&] { return u.pollingRuns(); }, 2s));
    // Polling runs again here, and the extra time lets a surplus step reach the log, where the
    // third-generation test looks for one behind the expected bytes.
    waitFor([] { return false; }, 200ms);
    return hostBytesSince(u.ups->log(), t0);
}

} // namespace

TEST(RegisterEdit, ThirdGenerationStepsInTheDirectionOfTheTargetThroughAlerts)
{
    UnitWindow u(options());
    ASSERT_TRUE(u.open());
    ASSERT_TRUE(u.ups->programmingMode()) << "the calibration page's entry";
    // From A8 to AB are three steps, A9, AA and AB, and a read comes before the first and after
    // each one: four reads and three keys make seven bytes.
    const Stepping cases[] = {
        {14, "A8", "AB", "0+0+0+0", "AB"},
        {16, "EF", "EC", "5-5-5-5", "EC"},
        {14, "AB", "AB", "0", "AB"}, // the target read already: no step, no message
        {17, "05", "5", "6", "05"},  // one digit is compared as "05"
    };
    for (const Stepping &c : cases) {
        SCOPED_TRACE(c.typed);
        const auto bytes = stepTo(u, c);
        const QByteArray sent = bytesOf(bytes);
        EXPECT_EQ(sent.left(c.bytes.size()), c.bytes);
        EXPECT_FALSE(sent.mid(c.bytes.size()).contains('+') || sent.mid(c.bytes.size()).contains('-'))
            << "no step after the target: " << sent.toStdString();
        EXPECT_GE(bytes.front().ms, 100 - kReadJitterMs) << "100 ms before the first read";
        const char reg = static_cast<char>(u.ui().Frame2->field(c.field)->property("Tag").toInt());
        EXPECT_EQ(u.ups->reply(reg), c.after);
        // The field shows the last value read, or the target as typed when nothing was stepped.
        const char *shown = c.bytes.size() > 1 ? c.after : c.typed;
        // In the last case one read suffices, so the field keeps the typed "5" although the unit
        // holds "05".
        EXPECT_EQ(u.ui().Frame2->field(c.field)->text(), QString::fromLatin1(shown));
        EXPECT_EQ(u.openBox(), nullptr);
    }
    // EF to EC was the last case that sent a step; the two after it match on the first read and
    // leave the direction alone.
    EXPECT_EQ(u.window->edit().Direction, '-') << "the last stepping went down";
    EXPECT_TRUE(waitFor(
        [&] {
            return u.ui().Errors->toPlainText().contains(QStringLiteral(" изменение переменных в EEPROM"));
        },
        3s))
        << "the alerts taken out of the replies are reported";
}

TEST(RegisterEdit, SecondGenerationStepsWithItsOwnKeys)
{
    sim::SimOptions o = options("GQD");
    o.calibrationJumper = true;
    UnitWindow u(o);
    ASSERT_TRUE(u.open());
    ASSERT_EQ(u.window->Generation(), 2);
    // The step key depends on the register and stands where "+" stands for the other generation:
    // "4" for register 0, "2" for 5, "3" for 6. A8 to AA takes two steps and three reads, hence
    // "04040".
    const Stepping cases[] = {
        {14, "A8", "AA", "04040", "AA"},
        {16, "EF", "F1", "52525", "F1"},
        {17, "F9", "FB", "63636", "FB"},
    };
    for (const Stepping &c : cases) {
        SCOPED_TRACE(c.typed);
        const auto bytes = stepTo(u, c);
        EXPECT_EQ(bytesOf(bytes).left(c.bytes.size()), c.bytes);
        const char reg = static_cast<char>(u.ui().Frame2->field(c.field)->property("Tag").toInt());
        EXPECT_EQ(u.ups->reply(reg), c.after);
        EXPECT_EQ(u.ui().Frame2->field(c.field)->text(), QString::fromLatin1(c.after));
    }
}

TEST(RegisterEdit, ARefusedStepEndsWithTheMessageAfterOneStep)
{
    UnitWindow u(options("GQD")); // no jumper: the unit is not in calibration mode
    ASSERT_TRUE(u.open());
    openRegister(u, u.ui().Frame2->LE14);
    // B0 is eight steps above A8, so ending after one shows that an unchanged read-back stops the
    // stepping.
    u.ui().Text3->setText(QStringLiteral("B0"));
    const auto t0 = sim::SimClock::now();
    u.ui().Ok3->click();
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = u.openBox()) != nullptr; }, 5s));
    EXPECT_EQ(box->text(), QStringLiteral("Не могу изменить значение в EEPROM"));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    // Read, step, read again: the second read still gives A8. The comparison can be exact because
    // polling is held back while the message is open.
    EXPECT_EQ(bytesOf(hostBytesSince(u.ups->log(), t0)), "040");
    EXPECT_FALSE(u.pollingRuns()) << "polling waits until the message is read";
    box->accept();
    ASSERT_TRUE(waitFor([&] { return !u.ui().PIzm3->isVisible(); }, 5s));
    EXPECT_TRUE(waitFor([&] { return u.pollingRuns(); }, 2s));
    EXPECT_TRUE(u.ui().Page->isEnabled());
    EXPECT_EQ(u.ups->reply('0'), "A8");
    EXPECT_EQ(u.ui().Frame2->LE14->text(), QStringLiteral("A8"));
}

TEST(RegisterEdit, UnreadableRepliesAndTargetsLeaveNothingPausedOrSent)
{
    UnitWindow u(options());
    ASSERT_TRUE(u.open());
    // The first read of N3: no panel, a message, polling resumed.
    for (const char *reply : {"NA", "", "X?", "B", "B0X"}) {
        SCOPED_TRACE(reply);
        // Replies that are empty, too short, too long or not hex are all turned down: a register
        // value is two hex digits.
        u.ups->setReply('5', reply);
        u.edit(u.ui().Frame2->LE16);
        QMessageBox *box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = u.openBox()) != nullptr; }, 5s));
        EXPECT_TRUE(box->text().contains(QStringLiteral("Не удалось прочитать регистр 5")))
            << box->text().toStdString();
        box->accept();
        EXPECT_FALSE(u.ui().PIzm3->isVisible());
        EXPECT_TRUE(waitFor([&] { return u.ui().Page->isEnabled() && u.pollingRuns(); }, 2s));
    }
    u.ups->setReply('5', "EF");

    // A target that is not hex: nothing is sent, the panel stays open.
    openRegister(u, u.ui().Frame2->LE16);
    // "e5" is refused although typing it would give "E5": the upper-casing happens on key presses,
    // and setText() goes around them.
    for (const char *typed : {"", "G", "e5"}) {
        SCOPED_TRACE(typed);
        u.ui().Text3->setText(QString::fromLatin1(typed));
        const auto t0 = sim::SimClock::now();
        u.ui().Ok3->click();
        QMessageBox *box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = u.openBox()) != nullptr; }, 2s));
        box->accept();
        waitFor([] { return false; }, 200ms);
        EXPECT_TRUE(hostBytesSince(u.ups->log(), t0).empty());
        EXPECT_TRUE(u.ui().PIzm3->isVisible());
    }

    // The first reply of OK unreadable: abandoned after that read, the panel stays open.
    u.ui().Text3->setText(QStringLiteral("F0"));
    // Changed after the panel has opened, so the opening read succeeded and the read made by OK is
    // the first to fail.
    u.ups->setReply('5', "NA");
    const auto t1 = sim::SimClock::now();
    u.ui().Ok3->click();
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = u.openBox()) != nullptr; }, 5s));
    box->accept();
    EXPECT_EQ(bytesOf(hostBytesSince(u.ups->log(), t1)), "5");
    EXPECT_TRUE(u.ui().PIzm3->isVisible());
    EXPECT_TRUE(u.ui().Label5->text().isEmpty());

    // Keys: hex digits only, lower case shown upper case, Backspace does nothing.
    u.ui().Text3->clear();
    press(u.ui().Text3, Qt::Key_B, QStringLiteral("b"));
    press(u.ui().Text3, Qt::Key_G, QStringLiteral("g"));
    // Had Backspace removed the "B", the text would end as "0".
    press(u.ui().Text3, Qt::Key_Backspace, QStringLiteral("\b"));
    press(u.ui().Text3, Qt::Key_0, QStringLiteral("0"));
    EXPECT_EQ(u.ui().Text3->text(), QStringLiteral("B0"));

    // The panel's background drags it; it stays inside the window.
    const QPoint from = u.ui().PIzm3->pos();
    const QPoint grab(120, 40); // bottom strip, below the buttons
    QMouseEvent down(QEvent::MouseButtonPress, grab, u.ui().PIzm3->mapToGlobal(grab), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(u.ui().PIzm3, &down);
    const QPoint to = grab + QPoint(-30, 25);
    // A move carries no button of its own, just the held ones. Its point goes from (120, 40) to
    // (90, 65), and the panel has to follow by the same (-30, 25).
    QMouseEvent move(QEvent::MouseMove, to, u.ui().PIzm3->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(u.ui().PIzm3, &move);
    // mapToGlobal() now starts from the moved panel, so the release lies another (-30, 25) further
    // on the screen; the position checked next shows that a release moves nothing.
    QMouseEvent up(QEvent::MouseButtonRelease, to, u.ui().PIzm3->mapToGlobal(to), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(u.ui().PIzm3, &up);
    EXPECT_EQ(u.ui().PIzm3->pos(), from + QPoint(-30, 25));

    // Escape closes without stepping.
    const auto t2 = sim::SimClock::now();
    press(u.ui().Text3, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !u.ui().PIzm3->isVisible(); }, 5s));
    EXPECT_TRUE(waitFor([&] { return u.ui().Page->isEnabled() && u.pollingRuns(); }, 2s));
    waitFor([] { return false; }, 200ms);
    EXPECT_FALSE(bytesOf(hostBytesSince(u.ups->log(), t2)).contains('+'));

    // A unit that stops answering mid-stepping: the first missing read-back ends it.
    u.ups->setReply('5', "EF");
    openRegister(u, u.ui().Frame2->LE16);
    // EF to FF needs 16 steps, which leaves room to silence the unit after the first.
    u.ui().Text3->setText(QStringLiteral("FF"));
    const auto t3 = sim::SimClock::now();
    u.ui().Ok3->click();
    ASSERT_TRUE(waitFor([&] { return bytesOf(hostBytesSince(u.ups->log(), t3)).contains('+'); }, 5s));
    u.ups->setFault(sim::Fault::Silent);
    ASSERT_TRUE(waitFor([&] { return (box = u.openBox()) != nullptr; }, 10s));
    EXPECT_TRUE(box->text().contains(QStringLiteral("отсутствует"))) << box->text().toStdString();
    const qsizetype steps = bytesOf(hostBytesSince(u.ups->log(), t3)).count('+');
    box->accept();
    ASSERT_TRUE(waitFor([&] { return !u.ui().PIzm3->isVisible(); }, 5s));
    EXPECT_TRUE(waitFor([&] { return u.ui().Page->isEnabled() && u.pollingRuns(); }, 2s));
    waitFor([] { return false; }, 300ms);
    EXPECT_EQ(bytesOf(hostBytesSince(u.ups->log(), t3)).count('+'), steps) << "no step after the silence";
    u.ups->setFault(sim::Fault::None);
}

TEST(RegisterEdit, WithoutAGenerationTheArrowsChooseTheDirection)
{
    UnitWindow u(options("GXD")); // a unit of neither generation
    ASSERT_TRUE(u.open());
    ASSERT_EQ(u.window->Generation(), 0);
    openRegister(u, u.ui().Frame2->LE14);
    // Without a generation the direction is not derived from the target; it stays 0 until an arrow
    // is used, and OK stops after its first read.
    ASSERT_EQ(u.window->edit().Direction, 0);
    u.ui().Text3->setText(QStringLiteral("AA"));
    const auto t0 = sim::SimClock::now();
    u.ui().Ok3->click();
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = u.openBox()) != nullptr; }, 5s));
    EXPECT_TRUE(box->text().contains(QStringLiteral("стрелками")));
    box->accept();
    EXPECT_EQ(bytesOf(hostBytesSince(u.ups->log(), t0)), "0") << "nothing stepped";
    EXPECT_TRUE(u.ui().PIzm3->isVisible());

    // Up twice: the direction is "+" and the target AA. This unit takes no "+" (it has no
    // programming mode the window would know of), so one step ends with the message.
    u.ui().UpDown->upButton()->click();
    u.ui().UpDown->upButton()->click();
    EXPECT_EQ(u.window->edit().Direction, '+');
    // The arrows count from the register's value, not from the typed text: two clicks lead from A8
    // to AA, where the typed AA would have led to AC.
    EXPECT_EQ(u.ui().Text3->text(), QStringLiteral("AA"));
    const auto t1 = sim::SimClock::now();
    u.ui().Ok3->click();
    ASSERT_TRUE(waitFor([&] { return (box = u.openBox()) != nullptr; }, 5s));
    EXPECT_EQ(box->text(), QStringLiteral("Не могу изменить значение в EEPROM"));
    box->accept();
    ASSERT_TRUE(waitFor([&] { return !u.ui().PIzm3->isVisible(); }, 5s));
    EXPECT_EQ(bytesOf(hostBytesSince(u.ups->log(), t1)).left(3), "0+0");
}

TEST(RegisterEdit, TheSteppingIsBoundedAtOneTurnOfTheByte)
{
    sim::SimOptions o = options();
    o.registerSkipsValue = 0xB0; // the target is never read
    o.eepromAlertDelayMs = 1000;
    UnitWindow u(o);
    ASSERT_TRUE(u.open());
    ASSERT_TRUE(u.ups->programmingMode()) << "the calibration page's entry";
    openRegister(u, u.ui().Frame2->LE14);
    u.ui().Text3->setText(QStringLiteral("B0"));
    const auto t0 = sim::SimClock::now();
    u.ui().Ok3->click();
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = u.openBox()) != nullptr; }, 100s));
    EXPECT_TRUE(box->text().contains(QStringLiteral("256"))) << box->text().toStdString();
    const QByteArray sent = bytesOf(hostBytesSince(u.ups->log(), t0));
    EXPECT_EQ(sent.count('+'), 256);
    // One read before the first step and one after each of the 256.
    EXPECT_EQ(sent.count('0'), 257);
    box->accept();
    ASSERT_TRUE(waitFor([&] { return !u.ui().PIzm3->isVisible(); }, 5s));
    EXPECT_TRUE(waitFor([&] { return u.ui().Page->isEnabled() && u.pollingRuns(); }, 2s));
    // The last value read is shown: A8 + 256 steps, one value skipped on each turn.
    EXPECT_EQ(u.ui().Frame2->LE14->text(), QString::fromLatin1(u.ups->reply('0')));
    EXPECT_TRUE(u.ui().Errors->toPlainText().contains(QStringLiteral("256")));
}

TEST(RegisterEdit, XAndClosingStopTheSteppingAtOnce)
{
    sim::SimOptions o = options();
    // A target that the register skips keeps the stepping going long enough for X or closing to
    // interrupt it.
    o.registerSkipsValue = 0xB0;
    UnitWindow u(o);
    ASSERT_TRUE(u.open());
    ASSERT_TRUE(u.ups->programmingMode()) << "the calibration page's entry";

    // X while stepping: stops after the step under way, then closes as X does.
    openRegister(u, u.ui().Frame2->LE14);
    u.ui().Text3->setText(QStringLiteral("B0"));
    u.ui().Ok3->click();
    ASSERT_TRUE(waitFor(
        [&] { return bytesOf(hostBytesSince(u.ups->log(), sim::SimClock::now() - 2s)).count('+') >= 3; },
        5s));
    EXPECT_TRUE(u.ui().esc3->isEnabled()) << "the panel's own buttons stay usable";
    u.ui().esc3->click();
    ASSERT_TRUE(waitFor([&] { return !u.ui().PIzm3->isVisible(); }, 2s));
    EXPECT_TRUE(waitFor([&] { return u.ui().Page->isEnabled() && u.pollingRuns(); }, 2s));
    // Taken after the panel has closed, so the step under way at the click does not count and a
    // single "+" from here on is a failure.
    const auto t1 = sim::SimClock::now();
    waitFor([] { return false; }, 500ms);
    EXPECT_FALSE(bytesOf(hostBytesSince(u.ups->log(), t1)).contains('+'));
    EXPECT_EQ(u.ui().Frame2->LE14->text(), QString::fromLatin1(u.ups->reply('0'))) << "the last value read";

    // Closing the window mid-stepping.
    openRegister(u, u.ui().Frame2->LE14);
    u.ui().Text3->setText(QStringLiteral("B0"));
    u.ui().Ok3->click();
    const auto t2 = sim::SimClock::now();
    ASSERT_TRUE(waitFor([&] { return bytesOf(hostBytesSince(u.ups->log(), t2)).count('+') >= 3; }, 5s));
    const auto closing = std::chrono::steady_clock::now();
    u.window->close();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 2s);
    ASSERT_TRUE(waitFor([&] { return u.ups->received().endsWith('R'); }, 2s));
    // The goodbye has arrived, so the log is complete; one "+" is tolerated, the step under way
    // when the window closed.
    const QByteArray after = bytesOf(hostBytesSince(u.ups->log(), closing));
    EXPECT_LE(after.count('+'), 1) << after.toStdString();
}
