/*
 * Drives the main window's buttons, page changes and terminal keys against a simulated unit, and
 * checks which bytes reach the unit, in what order and how far apart. A test starts a fresh
 * window, notes the length of the unit's byte log, acts, waits for a state, and then judges the
 * bytes logged after that mark together with the widgets, the error list and the report file. The
 * log and the link thread change while a test runs, so positive results are polled for with a
 * timeout. The absence of a byte is shown by sleeping a while and then running the queued events.
 * Polling sends bytes of its own whenever it is on, so many checks search the log for a sequence
 * instead of comparing it whole.
 */
#include "monitor/Monitor.h"
#include "protocol/PollLoop.h"
#include "support/MouseClicks.h"
#include "support/ReadJitter.h"
#include "support/WorkingWindow.h"
#include "ui/CalibrationFrame.h"
#include "ui/Form1Layout.h"
#include "ui/StatusFrame.h"
#include "unit/UnitState.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleHints>
#include <QWidget>
#include <gtest/gtest.h>
#include <optional>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<sim::LoggedByte>;

// Returns the first visible message box under the window, or null. Hidden boxes are skipped
// because a closed one can still be a child of the window. Null is an ordinary result, so callers
// poll this inside waitFor until the box appears.
QMessageBox *openBox(QWidget *window)
{
    for (auto *box : window->findChildren<QMessageBox *>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

// Counts the mouse presses that reach a widget.
struct PressCounter : QObject
{
    // The filter sees events on their way to this one widget, so a press stopped earlier or sent
    // elsewhere is not counted. Qt drops the filter when the counter is destroyed, which lets it
    // live on the stack.
    explicit PressCounter(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt delivers the second press of a double click as MouseButtonDblClick, so both types
        // have to count as presses.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            ++count;
        // False passes the event on, so the widget behaves as it would without the counter.
        return false;
    }
    int count = 0;
};

// Index of the first host byte at or after `from` that is `byte`; -1 when none.
int findByte(const Bytes &bytes, unsigned char byte, std::size_t from = 0)
{
    for (std::size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i].byte == byte)
            return static_cast<int>(i);
    }
    return -1;
}

// The bytes of the half-open range from..to, cut off at the end of the log. A range that reaches
// too far gives a shorter text, which then fails the comparison without reading out of bounds.
QByteArray text(const Bytes &bytes, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    QByteArray out;
    for (std::size_t i = from; i < bytes.size() && i < to; ++i)
        out.append(static_cast<char>(bytes[i].byte));
    return out;
}

// Until the unit has received `count` more host bytes after the `before` it had.
bool waitForHostBytes(WorkingWindow &w, std::size_t count, std::chrono::milliseconds timeout = 10s)
{
    // `count` is compared with the whole length of the log, so callers pass a size they have read
    // plus the bytes they still expect, such as size() + 1.
    return waitFor([&] { return w.hostBytes().size() >= count; }, timeout);
}

// Holds one window with its unit for each test. start() must run before form() or waitUntilIdle(),
// since both go through `w`, which is empty until then.
class ActionsTest : public ::testing::Test
{
protected:
    void start(sim::SimOptions options = {})
    {
        // The new window is built before the assignment destroys an old one. A test that starts
        // several units resets `w` first, so that two never exist together.
        w = std::make_unique<WorkingWindow>(options);
        ASSERT_TRUE(w->waitUntilPolling());
    }
    ui::Form1Layout &form() { return w->window->ui; }
    // Until polling runs again and the pages are enabled: the action is over.
    bool waitUntilIdle(std::chrono::milliseconds timeout = 10s)
    {
        // Both halves are needed: during a calibration polling runs as well, but the pages stay
        // disabled until it ends.
        return waitFor([&] { return form().Page->isEnabled() && w->window->SThread().Polling == 1; },
                       timeout);
    }
    std::unique_ptr<WorkingWindow> w;
};

} // namespace

TEST_F(ActionsTest, EachTestButtonSendsItsOneByteBetweenThePauseAndTheResume)
{
    start();
    struct Case
    {
        QPushButton *button;
        char command;
        const char *caption;
    };
    // The captions are what the window writes to its error list and report for each button. They
    // are UTF-8 literals, hence fromUtf8 below.
    const Case cases[] = {{form().TestButton1, 'A', "Тест индикации"},
                          {form().TestButton2, 'U', "Имитация сбоя питания"},
                          {form().TestButton3, 'W', "Тест батарей"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption);
        // The simulated failure runs the unit on its battery for a while, and a test needs the
        // mains: the next button waits until the window has read them back.
        ASSERT_TRUE(waitFor(
            [&] { return !w->window->monitor().unit().snapshot()->flag(StatusFlag::OnBattery); }, 15s));
        // Everything up to this mark belongs to the start or to earlier buttons; the searches
        // below begin here.
        const std::size_t before = w->hostBytes().size();
        const int linesBefore = w->errorLines().size();
        c.button->click();
        // Checked right after click() with no events run in between, so the pages have to be
        // disabled within the click itself and not by a later message.
        EXPECT_FALSE(form().Page->isEnabled()) << "no second action while one runs";
        ASSERT_TRUE(waitFor([&] { return findByte(w->hostBytes(), c.command, before) >= 0; }, 10s));
        ASSERT_TRUE(waitUntilIdle());
        ASSERT_TRUE(waitForHostBytes(*w, w->hostBytes().size() + 1)); // the next poll command
        const Bytes bytes = w->hostBytes();
        const int at = findByte(bytes, c.command, before);
        // Greater than zero, not merely found: the gap check below reads the byte before the
        // command.
        ASSERT_GT(at, 0);
        EXPECT_EQ(findByte(bytes, c.command, at + 1), -1) << "exactly one";
        // Pause (50 ms) and 100 ms before it; 100 ms, resume (50 ms) and the poll step's 50 ms
        // after its reply: no other byte in either gap.
        EXPECT_GE(msBetween(bytes[at - 1], bytes[at]), 150.0);
        EXPECT_GE(msBetween(bytes[at], bytes[at + 1]), 200.0);
        const QStringList lines = w->errorLines();
        // Only a lower bound, as other events may add lines. The exact check is the next one,
        // which can search the whole list because no caption is used twice in this test.
        EXPECT_GE(lines.size(), linesBefore + 1);
        EXPECT_TRUE(lines.filter(QString::fromUtf8(c.caption)).size() == 1) << lines.join('|').toStdString();
        EXPECT_TRUE(w->report().contains(QStringLiteral(" ") + QString::fromUtf8(c.caption)));
    }
}

// The same byte "D" starts a calibration and cancels it, so a full round shows two of them in the
// log. While the unit calibrates, polling runs with the pages disabled and the cancel panel shown;
// waitUntilIdle() would therefore time out before the cancel.
TEST_F(ActionsTest, ACalibrationStartsAndIsCancelledWithD)
{
    start();
    ASSERT_TRUE(waitFor([&] { return form().KalibButton1->isEnabled(); }, 10s));
    const std::size_t before = w->hostBytes().size();
    form().KalibButton1->click();
    ASSERT_TRUE(waitFor([&] { return w->ups->calibrating(); }, 10s));
    ASSERT_TRUE(waitFor([&] { return w->window->SThread().Polling == 1; }, 5s));
    EXPECT_FALSE(form().Page->isEnabled());
    EXPECT_TRUE(form().PCancel->isVisible());
    EXPECT_TRUE(form().Cancel->isEnabled());
    EXPECT_EQ(w->window->SThread().Calibrating, 1);

    form().Cancel->click();
    ASSERT_TRUE(waitFor([&] { return !w->ups->calibrating(); }, 10s));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(form().PCancel->isVisible());
    EXPECT_EQ(w->window->SThread().Calibrating, 0);
    EXPECT_EQ(text(w->hostBytes(), before).count('D'), 2);
    const QStringList lines = w->errorLines();
    // The start's text is also the beginning of the cancel's text, so this filter finds both
    // lines: one for the start and one for the cancel.
    EXPECT_EQ(lines.filter(QStringLiteral(" калибровка")).size(), 2);
    EXPECT_EQ(lines.filter(QStringLiteral(" калибровка отменена")).size(), 1);
    const QString report = w->report();
    // The line end in the pattern makes this match the start's line alone, not a longer line that
    // begins the same way.
    EXPECT_TRUE(report.contains(QStringLiteral(" калибровка\r\n")));
    EXPECT_FALSE(report.contains(QStringLiteral("отменена"))) << "the cancel goes to the list only";
}

TEST_F(ActionsTest, PageChangesSendRAndYAndEachPagesOwnSteps)
{
    start(); // a third-generation unit
    // Calibration page: "R", "Y", then programming mode with "1" ... 1600 ms ... "1".
    std::size_t before = w->hostBytes().size();
    form().Page->setCurrentIndex(2);
    ASSERT_TRUE(waitFor([&] { return w->ups->programmingMode(); }, 10s));
    ASSERT_TRUE(waitUntilIdle());
    // One byte more than now guarantees that bytes[r + 4], the first poll command after the second
    // "1", exists for the last gap check.
    ASSERT_TRUE(waitForHostBytes(*w, w->hostBytes().size() + 1));
    Bytes bytes = w->hostBytes();
    // Polling was still on at the mark, so a poll command may come before the "R"; the sequence is
    // located by searching, not taken from `before`.
    int r = findByte(bytes, 'R', before);
    ASSERT_GE(r, 0);
    EXPECT_EQ(text(bytes, r, r + 4), QByteArray("RY11"));
    // The times are taken on the unit's side. A first byte logged late makes the gap after it look
    // shorter, and kReadJitterMs allows for that.
    EXPECT_GE(msBetween(bytes[r], bytes[r + 1]), 100.0 - kReadJitterMs);
    EXPECT_GE(msBetween(bytes[r + 1], bytes[r + 2]), 100.0 - kReadJitterMs);
    EXPECT_GE(msBetween(bytes[r + 2], bytes[r + 3]), 1600.0 - kReadJitterMs);
    EXPECT_LT(msBetween(bytes[r + 2], bytes[r + 3]), 1700.0);
    EXPECT_GE(msBetween(bytes[r + 3], bytes[r + 4]), 150.0 + 50.0 + 50.0) << "then polling resumes";
    EXPECT_TRUE(form().Frame2->LE15->isVisible());

    // Terminal: "R", "Y", and polling stays paused, also on the way to the history page.
    before = w->hostBytes().size();
    form().Page->setCurrentIndex(1);
    ASSERT_TRUE(waitFor([&] { return w->window->SThread().Polling == 0; }, 5s));
    ASSERT_TRUE(waitForHostBytes(*w, before + 2));
    form().Page->setCurrentIndex(3);
    // Long enough for a stray byte to show up. The sleep blocks the window's own thread, so
    // processEvents() afterwards runs whatever was queued meanwhile.
    std::this_thread::sleep_for(800ms);
    QApplication::processEvents();
    EXPECT_EQ(text(w->hostBytes(), before), QByteArray("RY"));
    EXPECT_EQ(w->window->SThread().Polling, 0);

    // Status page: "R", "Y", 100 + 150 ms, the drain, 50 ms, and polling runs again.
    before = w->hostBytes().size();
    // Polling has been off since the terminal page, so nothing comes between the mark and the "R".
    // That is why the bytes can be indexed from `before` directly here.
    form().Page->setCurrentIndex(0);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(waitForHostBytes(*w, before + 3));
    bytes = w->hostBytes();
    EXPECT_EQ(text(bytes, before, before + 2), QByteArray("RY"));
    // The sum is 400 ms, measured from the "Y" to the first poll command.
    EXPECT_GE(msBetween(bytes[before + 1], bytes[before + 2]), 100.0 + 150.0 + 50.0 + 50.0 + 50.0);
}

TEST_F(ActionsTest, TheSecondGenerationCalibrationPageWarnsUnlessTheJumperIsOn)
{
    sim::SimOptions o;
    o.vReply = "GQD";
    start(o);
    struct Case
    {
        const char *temperature;
        // Whether the warning is expected, which depends on the reading rounded to a whole number:
        // 000.6 becomes 1 and 036.4 becomes 36, so both warn, while 000.4 becomes 0 and does not.
        // "NA" is no number and brings no warning either.
        bool box;
    };
    // A half goes to the even neighbour: 0.5 and -0.5 read as 0, the jumper's reading.
    for (const Case c : {Case{"000.4", false}, Case{"000.5", false}, Case{"-00.5", false}, Case{"NA", false},
                         Case{"000.6", true}, Case{"036.4", true}}) {
        SCOPED_TRACE(c.temperature);
        w->ups->setReply('C', c.temperature);
        // The new reply takes effect only when a poll has fetched it. Waiting for the field to
        // show it keeps the page change from being judged by the previous case's temperature.
        ASSERT_TRUE(
            waitFor([&] { return form().Frame1->LE18->text() == QLatin1String(c.temperature); }, 15s));
        const std::size_t before = w->hostBytes().size();
        form().Page->setCurrentIndex(2);
        ASSERT_TRUE(waitFor([&] { return text(w->hostBytes(), before).contains("RY"); }, 5s));
        if (c.box) {
            QMessageBox *box = nullptr;
            // The lambda stores each result in `box` by reference, so when the wait succeeds the
            // pointer is the visible box.
            ASSERT_TRUE(waitFor([&] { return (box = openBox(w->window.get())) != nullptr; }, 5s));
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Внимание!"));
            EXPECT_TRUE(box->text().startsWith(QStringLiteral("Для изменения калибровочных данных")));
            std::this_thread::sleep_for(300ms);
            QApplication::processEvents();
            EXPECT_EQ(w->window->SThread().Polling, 0) << "paused until the box is closed";
            box->accept();
        }
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(openBox(w->window.get()), nullptr) << "one box at the most";
        EXPECT_FALSE(form().Frame2->LE15->isVisible());
        EXPECT_FALSE(form().Frame2->LE15->isEnabled());
        // Back to the status page, because selecting the page that is already current changes
        // nothing; without this the next case would never enter the calibration page.
        const std::size_t back = w->hostBytes().size();
        form().Page->setCurrentIndex(0);
        ASSERT_TRUE(waitFor([&] { return text(w->hostBytes(), back).contains("RY"); }, 5s));
        ASSERT_TRUE(waitUntilIdle());
    }
}

namespace {

// Confirms the repair's question with OK or Cancel.
void answerRepairQuestion(QWidget *window, bool ok)
{
    QMessageBox *box = nullptr;
    // A failed ASSERT returns from this helper, not from the calling test. It also protects the
    // lines below from a null box.
    ASSERT_TRUE(waitFor([&] { return (box = openBox(window)) != nullptr; }, 5s));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Внимание"));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Данная операция необходима")));
    box->button(ok ? QMessageBox::Ok : QMessageBox::Cancel)->click();
}

} // namespace

// The repair reads register 0, steps it with "+" until it holds B0, and then sends "D". The cases
// cover a register already on target and both ways a unit can answer a step.
TEST_F(ActionsTest, TheRepairStepsRegisterZeroToB0ThenStartsACalibration)
{
    struct Case
    {
        bool echoes; // the unit answers "+" on a register with its new value, not "OK"
        const char *start;
        // AE is two steps below B0 (AE, AF, B0). A unit answering "OK" has to be read again after
        // every step, giving 0+0+0D; one that echoes the new value needs only the first read,
        // giving 0++D. Starting at B0 needs no step: 0D.
        const char *bytes; // from the first read of register 0 to the calibration's "D"
    };
    // Empty at first, and an empty optional differs from both true and false, so the first case
    // starts a unit too. The second case has the first one's behaviour and goes on with the same
    // window.
    std::optional<bool> unitEchoes;
    for (const Case c : {Case{false, "B0", "0D"}, Case{false, "AE", "0+0+0D"}, Case{true, "AE", "0++D"}}) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.start, c.echoes ? "echo" : "OK").toStdString());
        sim::SimOptions o;
        o.registerStepEchoesValue = c.echoes;
        if (unitEchoes != c.echoes) { // a unit of each behaviour
            unitEchoes = c.echoes;
            w.reset();
            start(o);
            form().Page->setCurrentIndex(2); // programming mode: the unit lets its registers be stepped
            ASSERT_TRUE(waitFor([&] { return w->ups->programmingMode(); }, 10s));
            ASSERT_TRUE(waitUntilIdle());
        }
        // Sets where register 0 starts for this case, overwriting the B0 that an earlier repair on
        // the same unit has left there.
        w->ups->setReply('0', c.start);
        ASSERT_TRUE(waitFor([&] { return form().KalibButton2->isEnabled(); }, 10s));
        const std::size_t before = w->hostBytes().size();
        form().KalibButton2->click();
        answerRepairQuestion(w->window.get(), true);
        ASSERT_TRUE(waitFor([&] { return w->ups->calibrating(); }, 20s));
        ASSERT_TRUE(waitFor([&] { return w->window->SThread().Polling == 1; }, 5s));
        const QByteArray sent = text(w->hostBytes(), before);
        // Contains, not equals: poll commands may come before the repair's bytes and follow them.
        EXPECT_TRUE(sent.contains(c.bytes)) << sent.toStdString();
        EXPECT_EQ(sent.count('D'), 1);
        EXPECT_EQ(form().Frame2->LE14->text(), QStringLiteral("B0"));
        EXPECT_TRUE(form().PCancel->isVisible());
        EXPECT_FALSE(form().Page->isEnabled());
        EXPECT_TRUE(w->report().contains(QStringLiteral(" устранение дефекта при замене батарей")));
        // The next case may reuse this window, so the calibration has to be over and the pages
        // enabled again before the loop goes round.
        form().Cancel->click(); // the calibration it started
        ASSERT_TRUE(waitFor([&] { return !w->ups->calibrating(); }, 10s));
        ASSERT_TRUE(waitUntilIdle());
    }
}

TEST_F(ActionsTest, CancelDuringTheRepairsSteppingSendsNoD)
{
    start();
    form().Page->setCurrentIndex(2);
    ASSERT_TRUE(waitFor([&] { return w->ups->programmingMode(); }, 10s));
    ASSERT_TRUE(waitUntilIdle());

    // A refused question changes nothing.
    const int lines = w->errorLines().size();
    ASSERT_TRUE(waitFor([&] { return form().KalibButton2->isEnabled(); }, 10s));
    form().KalibButton2->click();
    answerRepairQuestion(w->window.get(), false);
    std::this_thread::sleep_for(300ms);
    QApplication::processEvents();
    EXPECT_EQ(w->errorLines().size(), lines);
    EXPECT_TRUE(form().Page->isEnabled());
    EXPECT_FALSE(form().PCancel->isVisible());
    EXPECT_EQ(w->window->SThread().Polling, 1);

    // The values are hexadecimal: B0 - 10 is 176 - 16 = 160. With that many steps to go, the
    // cancel after the third "+" falls well inside the stepping.
    w->ups->setReply('0', "10"); // 160 steps away
    const std::size_t before = w->hostBytes().size();
    form().KalibButton2->click();
    answerRepairQuestion(w->window.get(), true);
    ASSERT_TRUE(waitFor([&] { return text(w->hostBytes(), before).count('+') >= 3; }, 10s));
    form().Cancel->click();
    ASSERT_TRUE(waitUntilIdle());
    std::this_thread::sleep_for(500ms); // polling goes on; no "D" comes late
    QApplication::processEvents();
    const QByteArray sent = text(w->hostBytes(), before);
    EXPECT_EQ(sent.count('D'), 0) << sent.toStdString();
    EXPECT_FALSE(w->ups->calibrating());
    EXPECT_FALSE(form().PCancel->isVisible());
    EXPECT_EQ(w->window->SThread().Calibrating, 0);
    EXPECT_EQ(w->errorLines().filter(QStringLiteral(" калибровка отменена")).size(), 1);
    EXPECT_FALSE(w->report().contains(QStringLiteral("отменена")));
    // The step under way ended ("+" and the read of the register after its "OK"), and only then
    // did polling go on: its 50 ms resume and 50 ms step after the reply's 71 ms of quiet.
    const Bytes bytes = w->hostBytes();
    // `sent` begins at `before`, so its position is shifted back to an index into the whole log.
    // The log only grows at its end, which keeps the index valid for the newer copy in `bytes`.
    const int lastPlus = static_cast<int>(before) + sent.lastIndexOf('+');
    ASSERT_GT(static_cast<int>(bytes.size()), lastPlus + 2) << sent.toStdString();
    EXPECT_EQ(bytes[lastPlus + 1].byte, '0');
    // 171 ms in all, less the jitter, from the register's last read to the first poll command.
    EXPECT_GE(msBetween(bytes[lastPlus + 1], bytes[lastPlus + 2]), 71.0 + 50.0 + 50.0 - kReadJitterMs);
}

// A one-byte register comes back to its start after 256 steps, so a repair that has not met B0 by
// then cannot meet it. From A8 the target would be 8 steps away, but refused steps leave the value
// alone, and the repair must stop without starting a calibration.
TEST_F(ActionsTest, TheRepairGivesUpAfterAFullTurnOfTheRegister)
{
    start(); // not in programming mode: every "+" is refused and register 0 stays at A8
    ASSERT_TRUE(waitFor([&] { return form().KalibButton2->isEnabled(); }, 10s));
    const std::size_t before = w->hostBytes().size();
    form().KalibButton2->click();
    answerRepairQuestion(w->window.get(), true);
    // Waiting for the panel first proves that the repair has begun; otherwise the next wait could
    // succeed on the pages as they were before it.
    ASSERT_TRUE(waitFor([&] { return form().PCancel->isVisible(); }, 5s));
    // Each of the 256 steps waits for an answer, hence the long timeout.
    ASSERT_TRUE(waitFor([&] { return form().Page->isEnabled(); }, 90s));
    ASSERT_TRUE(waitUntilIdle());
    const QByteArray sent = text(w->hostBytes(), before);
    EXPECT_EQ(sent.count('+'), 256);
    EXPECT_EQ(sent.count('D'), 0);
    EXPECT_FALSE(form().PCancel->isVisible());
    EXPECT_EQ(w->window->SThread().Calibrating, 0);
    EXPECT_EQ(w->errorLines().filter(QStringLiteral("не достиг значения B0")).size(), 1);
    EXPECT_TRUE(w->report().contains(QStringLiteral("не достиг значения B0")));
}

TEST_F(ActionsTest, TerminalKeysGoOutAsOneByteEachInTheOrderTyped)
{
    start();
    form().Page->setCurrentIndex(1);
    ASSERT_TRUE(waitFor([&] { return w->window->SThread().Polling == 0; }, 5s));
    std::this_thread::sleep_for(300ms);
    struct Key
    {
        QWidget *target;
        int key;
        QString keyText;
        unsigned char byte;
        QString shown;
    };
    // The byte comes from the key's text in code page 1251, not from the key code: the Cyrillic
    // letter has key code 0 and goes out as E6. Return is shown as ^M, and the key typed in Memo2
    // appears in Memo1 like the others.
    const Key keys[] = {
        {form().Memo1, Qt::Key_Y, QStringLiteral("Y"), 0x59, QStringLiteral("Y")},
        {form().Memo1, Qt::Key_Return, QStringLiteral("\r"), 13, QStringLiteral("^M")},
        {form().Memo1, Qt::Key_Escape, QStringLiteral("\x1b"), 27, QStringLiteral("\x1b")},
        {form().Memo2, Qt::Key_B, QStringLiteral("B"), 'B', QStringLiteral("B")},
        {form().Memo1, 0, QStringLiteral("ж"), 0xE6, QStringLiteral("ж")},
        {form().Memo1, Qt::Key_C, QStringLiteral("C"), 'C', QStringLiteral("C")},
    };
    const QString reference = form().Memo2->toPlainText();
    QApplication::processEvents();
    const std::size_t before = w->hostBytes().size();
    // Typed faster than the exchanges: each waits its turn.
    for (const Key &k : keys) {
        QKeyEvent press(QEvent::KeyPress, k.key, Qt::NoModifier, k.keyText);
        QApplication::sendEvent(k.target, &press);
    }
    QKeyEvent arrow(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(form().Memo1, &arrow); // no character: nothing is sent
    // Every key adds two lines to the terminal, the key and the unit's reply, so six keys make 12
    // lines.
    ASSERT_TRUE(waitFor([&] { return form().Memo1->toPlainText().split('\n').size() >= 12; }, 15s));
    std::this_thread::sleep_for(200ms);
    const Bytes bytes = w->hostBytes();
    // Polling is off on this page, so the log must have grown by exactly the six keys. One byte
    // more would mean that the arrow had been sent.
    ASSERT_EQ(bytes.size() - before, std::size(keys));
    QStringList expected;
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        EXPECT_EQ(bytes[before + i].byte, keys[i].byte) << i;
        if (i > 0) { // the reply's quiet 71 ms and ClearInput's 50 ms between two keys
            EXPECT_GE(msBetween(bytes[before + i - 1], bytes[before + i]), 50.0 + 71.0 - kReadJitterMs);
        }
        expected << keys[i].shown << fromCp1251(w->ups->reply(static_cast<char>(keys[i].byte)));
    }
    EXPECT_EQ(form().Memo1->toPlainText().split('\n'), expected);
    EXPECT_EQ(form().Memo2->toPlainText(), reference) << "a key typed in the reference is sent, not typed";
    EXPECT_EQ(w->window->SThread().Polling, 0);
}

TEST_F(ActionsTest, AFailedWriteWindsTheActionUpWithOneBox)
{
    start();
    form().Page->setCurrentIndex(1);
    ASSERT_TRUE(waitFor([&] { return w->window->SThread().Polling == 0; }, 5s));
    // Lets the terminal page's own "R" and "Y" go out first, so that the write that fails belongs
    // to the next page change.
    std::this_thread::sleep_for(400ms);
    w->ups->pullCable();
    form().Page->setCurrentIndex(0); // its "R" cannot be written
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = openBox(w->window.get())) != nullptr; }, 10s));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Внимание!"));
    EXPECT_TRUE(box->text().contains(QStringLiteral("COM-port")));
    // The box is still open here: winding up after a failure does not wait for the user, unlike
    // the jumper warning, which holds polling back until it is closed.
    ASSERT_TRUE(waitUntilIdle()) << "polling put back and the pages enabled";
    EXPECT_EQ(w->errorLines().filter(box->text()).size(), 1);
    box->accept();
}

TEST_F(ActionsTest, ClosingDuringAnActionEndsItAtOnce)
{
    // The points at which the window is closed: a timed wait, a wait for the user, a run of
    // exchanges, and work that is posted but not yet started.
    enum class During { ProgrammingKeyWait, JumperBox, RepairStepping, PageEntryQueued };
    struct Case
    {
        const char *what;
        During during;
        const char *vReply;
    };
    for (const Case c : {Case{"the 1600 ms of programming mode", During::ProgrammingKeyWait, "GWD"},
                         Case{"the jumper warning box", During::JumperBox, "GQD"},
                         Case{"the repair's stepping", During::RepairStepping, "GWD"},
                         // Closed before the link thread has run what the click posted.
                         Case{"the calibration page's entry, queued", During::PageEntryQueued, "GQD"}}) {
        SCOPED_TRACE(c.what);
        sim::SimOptions o;
        o.vReply = c.vReply;
        start(o);
        const std::size_t before = w->hostBytes().size();
        switch (c.during) {
        case During::ProgrammingKeyWait:
            form().Page->setCurrentIndex(2);
            // The first "1" is out, so the 1600 ms wait before the second has begun.
            ASSERT_TRUE(waitFor([&] { return text(w->hostBytes(), before).contains('1'); }, 5s));
            break;
        case During::JumperBox:
            form().Page->setCurrentIndex(2);
            ASSERT_TRUE(waitFor([&] { return openBox(w->window.get()) != nullptr; }, 5s));
            break;
        case During::RepairStepping: // not in programming mode: every step is refused
            ASSERT_TRUE(waitFor([&] { return form().KalibButton2->isEnabled(); }, 10s));
            form().KalibButton2->click();
            answerRepairQuestion(w->window.get(), true);
            ASSERT_TRUE(waitFor([&] { return text(w->hostBytes(), before).count('+') >= 2; }, 5s));
            break;
        case During::PageEntryQueued:
            // No wait here on purpose: close() has to follow before the posted work has had time
            // to run.
            form().Page->setCurrentIndex(2);
            break;
        }
        const auto closing = std::chrono::steady_clock::now();
        w->window->close();
        // The bound is on close() itself, which has to cut the running action short instead of
        // letting it finish.
        EXPECT_LT(std::chrono::steady_clock::now() - closing, 2s);
        // The last byte the unit gets is an "R", even when the action was interrupted.
        ASSERT_TRUE(waitFor([&] { return w->ups->received().endsWith('R'); }, 2s));
        const QByteArray sent = text(w->hostBytes(), before);
        EXPECT_FALSE(sent.contains("11")) << "the second key never went out";
        EXPECT_FALSE(sent.contains('D')) << "no calibration started on the way out";
        // What the link thread had posted to the window before it ended runs now, on a window
        // that is closed but not gone: it must find nothing of the ended thread's.
        waitFor([] { return false; }, 300ms);
        w.reset();
    }
}

TEST_F(ActionsTest, ADoubleClickRunsOneActionAndTheWindowAgreesWithTheUnit)
{
    start();
    auto countSince = [&](std::size_t before, char c) { return text(w->hostBytes(), before).count(c); };
    // Gives a second action time to show itself, then runs the events that were queued for the
    // window.
    auto settle = [&] {
        std::this_thread::sleep_for(400ms);
        QApplication::processEvents();
    };

    // A test button: one test.
    std::size_t before = w->hostBytes().size();
    doubleClick(form().TestButton3);
    EXPECT_FALSE(form().Page->isEnabled()) << "out of reach at the click";
    ASSERT_TRUE(waitUntilIdle());
    settle();
    EXPECT_EQ(countSince(before, 'W'), 1);

    form().Page->setCurrentIndex(2);
    ASSERT_TRUE(waitFor([&] { return w->ups->programmingMode(); }, 10s));
    ASSERT_TRUE(waitUntilIdle());

    // The calibration's start: one "D"; the unit calibrates and the window says so.
    before = w->hostBytes().size();
    // Two "D" would start and at once cancel the calibration, leaving the window showing one that
    // the unit is not running. Hence the checks on both sides as well as the count.
    doubleClick(form().KalibButton1);
    EXPECT_TRUE(form().PCancel->isVisible()) << "shown at the click";
    EXPECT_EQ(w->window->SThread().Calibrating, 1);
    ASSERT_TRUE(waitFor([&] { return w->ups->calibrating() && w->window->SThread().Polling == 1; }, 10s));
    settle();
    EXPECT_EQ(countSince(before, 'D'), 1);
    EXPECT_TRUE(w->ups->calibrating());
    EXPECT_EQ(w->window->SThread().Calibrating, 1);

    // Its cancel: one "D"; the second click lands where the panel was, on the page beneath.
    before = w->hostBytes().size();
    doubleClick(form().Cancel);
    EXPECT_FALSE(form().PCancel->isVisible()) << "hidden at the click";
    EXPECT_EQ(w->window->SThread().Calibrating, 0);
    ASSERT_TRUE(waitUntilIdle());
    settle();
    EXPECT_EQ(countSince(before, 'D'), 1);
    EXPECT_FALSE(w->ups->calibrating());
    EXPECT_FALSE(form().PCancel->isVisible());

    // A slow double click: its second half comes after the pages are back, still within the
    // desktop's interval. What the hidden panel uncovered takes no click then either.
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // A minute, so that the wait for the pages below still falls within the double click interval
    // however long the cancel takes.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(60000);
    form().KalibButton1->click();
    ASSERT_TRUE(waitFor([&] { return w->ups->calibrating() && w->window->SThread().Polling == 1; }, 10s));
    // Taken while the panel is still shown; the second click must hit the same point on the screen
    // after the panel is gone.
    const QPoint cancelAt = form().Cancel->mapToGlobal(form().Cancel->rect().center());
    before = w->hostBytes().size();
    clickAt(w->window.get(), cancelAt);
    ASSERT_TRUE(waitUntilIdle());
    QWidget *beneath = w->window->childAt(w->window->mapFromGlobal(cancelAt));
    ASSERT_NE(beneath, nullptr);
    // The spot must now belong to the pages. Over any other widget, a count of zero would prove
    // nothing about the shield.
    ASSERT_TRUE(form().Page->isAncestorOf(beneath)) << beneath->objectName().toStdString();
    PressCounter presses(beneath);
    clickAt(w->window.get(), cancelAt, QEvent::MouseButtonDblClick);
    settle();
    EXPECT_EQ(presses.count, 0) << "shielded: " << beneath->objectName().toStdString();
    EXPECT_EQ(countSince(before, 'D'), 1);
    EXPECT_FALSE(w->ups->calibrating());
    EXPECT_EQ(w->window->SThread().Calibrating, 0);
    // Past the interval the same place takes clicks as usual.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(1);
    // This click has to arrive, which also shows that the zero above came from the shield and not
    // from a wrong position or a deaf counter.
    clickAt(w->window.get(), cancelAt);
    // The interval is shared by the whole application, so the saved value goes back before
    // anything else depends on it.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(interval);
    EXPECT_EQ(presses.count, 1);

    // The repair: one question.
    doubleClick(form().KalibButton2);
    // openBox() stops at the first visible box, so a second question would go unnoticed; here all
    // of them are counted.
    int boxes = 0;
    for (auto *box : w->window->findChildren<QMessageBox *>())
        boxes += box->isVisible() ? 1 : 0;
    EXPECT_EQ(boxes, 1);
    answerRepairQuestion(w->window.get(), false);
}

TEST_F(ActionsTest, TerminalKeysBeyondTheQueueAreDroppedWithOneMessage)
{
    start();
    form().Page->setCurrentIndex(1);
    ASSERT_TRUE(waitFor([&] { return w->window->SThread().Polling == 0; }, 5s));
    std::this_thread::sleep_for(300ms);
    QApplication::processEvents();
    const std::size_t before = w->hostBytes().size();
    // The keys are delivered directly in a tight loop, much faster than the exchanges can empty
    // the queue. Of the 70, 64 are to be sent and 6 dropped, with one message for all six.
    for (int i = 0; i < 70; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, QStringLiteral("Y"));
        QApplication::sendEvent(form().Memo1, &press);
    }
    // Two lines for each of the 64 keys sent make 128. The pause after it gives a 65th byte the
    // chance to appear before the count is taken.
    ASSERT_TRUE(waitFor([&] { return form().Memo1->toPlainText().split('\n').size() >= 128; }, 60s));
    std::this_thread::sleep_for(400ms);
    QApplication::processEvents();
    EXPECT_EQ(w->hostBytes().size() - before, 64u);
    EXPECT_EQ(w->errorLines().filter(QStringLiteral("следующие клавиши не отправлены")).size(), 1);
}
