/*
 * Drives the text and step panels for the unit's parameters against a simulated unit, and judges
 * them by what the user sees and by the bytes the unit logs. A typical test opens a field with
 * u.edit(), waits for Pizm1 (text) or PIzm2 (steps) to show, works its controls, then waits for
 * the panel to close and polling to run again. A time taken before the action under test marks
 * where its part of the log begins. An open panel disables the pages and pauses polling, so bytes
 * logged then belong to the edit.
 */
#include "common/Cp1251.h"
#include "support/ByteTiming.h"
#include "support/MouseClicks.h"
#include "support/UnitWindow.h"
#include "ui/StatusFrame.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// sendEvent() delivers before it returns, so a caller can check the panel's reaction on the next
// line; the event may live on the stack because it is not queued.
void press(QWidget *target, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

sim::SimOptions options()
{
    sim::SimOptions o;
    o.replyDelayMs = 3;
    o.eepromAlertDelayMs = 300;
    return o;
}

} // namespace

TEST(ParameterEdit, TextEntrySendsEveryPaddedCharacterPacedAndShowsIt)
{
    UnitWindow u(options());
    ASSERT_TRUE(u.open());
    struct Case
    {
        int field;
        const char *typed; // UTF-8
        const char *sent;  // UTF-8, as the unit stores it
        bool enter;
    };
    // Padding counts bytes in the unit's encoding, not in UTF-8: "Щит" is six bytes here but three
    // in CP1251, so five blanks follow to make eight. "AB12" gets ten blanks to make 14.
    const Case cases[] = {
        {1, "SRV1", "SRV1    ", false},      {1, "SERVER01", "SERVER01", true}, // full length: no blanks
        {4, "", "        ", false},                                             // empty: eight blanks
        {3, "AB12", "AB12          ", true},                                    // serial number: 14
        {1, "Щит", "Щит     ", false}, // a Cyrillic letter is one byte
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        QLineEdit *field = u.ui().Frame2->field(c.field);
        const char command = static_cast<char>(field->property("Tag").toInt());
        // Asked of the simulated unit itself before the panel opens, so the text shown later is
        // compared with a value that did not pass through the window.
        const QByteArray before = u.ups->reply(command);
        u.edit(field);
        ASSERT_TRUE(waitFor([&] { return u.ui().Pizm1->isVisible(); }, 5s));
        EXPECT_FALSE(u.ui().Page->isEnabled());
        EXPECT_FALSE(u.pollingRuns());
        EXPECT_EQ(u.ui().Text1->text(), fromCp1251(before)) << "the value as read";
        EXPECT_EQ(u.ui().Text1->maxLength(), command == 'n' ? 14 : 8);

        u.ui().Text1->setText(QString::fromUtf8(c.typed));
        // setText() clears the line edit's modified flag, and an OK on an unmodified entry sends
        // the stored value back instead of the text shown, so the flag has to be set by hand after
        // the text.
        u.ui().Text1->setModified(true);
        const auto t0 = sim::SimClock::now();
        if (c.enter)
            press(u.ui().Text1, Qt::Key_Return);
        else
            u.ui().Ok1->click();
        ASSERT_TRUE(waitFor([&] { return !u.ui().Pizm1->isVisible(); }, 10s));
        EXPECT_TRUE(u.ui().Page->isEnabled());
        ASSERT_TRUE(waitFor([&] { return u.pollingRuns(); }, 2s));

        const QByteArray sent = toCp1251(QString::fromUtf8(c.sent));
        const QByteArray expected = QByteArray(1, command) + "-" + sent;
        // One byte more than the entry is awaited: it is the first byte of the resumed polling,
        // and the last timing check below reads it at index expected.size().
        ASSERT_TRUE(
            waitFor([&] { return hostBytesSince(u.ups->log(), t0).size() > size_t(expected.size()); }, 3s));
        const auto bytes = hostBytesSince(u.ups->log(), t0);
        EXPECT_EQ(bytesOf(bytes).left(expected.size()), expected);
        // Gap i lies between byte i and byte i + 1: first from the command to "-", then from "-"
        // to the first character, then between neighbouring characters.
        expectGap(bytes, 0, 100);
        expectGap(bytes, 1, 200 + 150);
        for (qsizetype i = 2; i + 1 < expected.size(); ++i)
            expectGap(bytes, size_t(i), 100 + 150);
        // Late reads do not add up: the whole sequence takes at least the sum of its waits.
        const double total = 100 + 350 + 250.0 * double(sent.size() - 1);
        // Eight characters give 100 + 350 + 250 * 7 = 2200 ms from the command to the last
        // character. The jitter is allowed once for the whole span, since just its two ends are
        // timed.
        EXPECT_GE(bytes[size_t(expected.size() - 1)].ms - bytes[0].ms, total - kReadJitterMs);
        // 100 ms, the drain, and the 50 ms of the resume before polling sends again.
        EXPECT_GE(bytes[size_t(expected.size())].ms - bytes[size_t(expected.size() - 1)].ms, 100 + 50);

        EXPECT_EQ(u.ups->reply(command), sent) << "the unit stored the paced text";
        EXPECT_EQ(field->text(), QString::fromUtf8(c.sent));
    }
    EXPECT_EQ(u.ui().Frame1->LE1->text(), QStringLiteral("Щит     ")) << "both pages show the new name";
    EXPECT_EQ(u.openBox(), nullptr);
}

// Both ways of giving up must leave the unit as it was, so the second round starts from the same
// stored name as the first.
TEST(ParameterEdit, XAndEscapeSendNothingAfterTheFirstRead)
{
    UnitWindow u(options());
    ASSERT_TRUE(u.open());
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "X");
        u.edit(u.ui().Frame2->LE1);
        ASSERT_TRUE(waitFor([&] { return u.ui().Pizm1->isVisible(); }, 5s));
        u.ui().Text1->setText(QStringLiteral("NEWNAME"));
        u.ui().Text1->setModified(true);
        const auto t0 = sim::SimClock::now();
        if (escape)
            press(u.ui().Text1, Qt::Key_Escape);
        else
            u.ui().esc1->click();
        ASSERT_TRUE(waitFor([&] { return !u.ui().Pizm1->isVisible(); }, 5s));
        EXPECT_TRUE(u.ui().Page->isEnabled());
        ASSERT_TRUE(waitFor([&] { return u.pollingRuns(); }, 2s));
        // The first byte of polling has to be in the log before front() is used, as front() on an
        // empty vector is undefined.
        ASSERT_TRUE(waitFor([&] { return !hostBytesSince(u.ups->log(), t0).empty(); }, 2s));
        const auto bytes = hostBytesSince(u.ups->log(), t0);
        // 100 ms, the drain, the 50 ms of the resume and the poll step's 50 ms.
        EXPECT_GE(bytes.front().ms, 100 + 50 + 50);
        EXPECT_FALSE(bytesOf(bytes).contains('-'));
        EXPECT_EQ(u.ups->reply('c'), "UPS_IDEN");
    }
}

TEST(ParameterEdit, StepPanelStepsThroughTheListAndShowsWhatTheUnitReads)
{
    UnitWindow u(options());
    ASSERT_TRUE(u.open());
    u.edit(u.ui().Frame2->LE12); // "u", upper transfer voltage
    ASSERT_TRUE(waitFor([&] { return u.ui().PIzm2->isVisible(); }, 5s));
    EXPECT_EQ(u.ui().Text2->text(), QStringLiteral("253"));
    EXPECT_TRUE(u.ui().Plus->isVisible());
    EXPECT_FALSE(u.ui().Page->isEnabled());

    const auto t0 = sim::SimClock::now();
    // Pressed faster than the exchanges: they run in order.
    u.ui().Plus->click();
    u.ui().Plus->click();
    u.ui().Minus->click();
    // A step is two bytes, the key and the read that follows it, so three clicks make six.
    ASSERT_TRUE(waitFor([&] { return hostBytesSince(u.ups->log(), t0).size() >= 6; }, 5s));
    // Two steps up and one down leave the value one step above 253, and the next entry of the list
    // is 257.
    ASSERT_TRUE(waitFor([&] { return u.ui().Text2->text() == QStringLiteral("257"); }, 2s));
    // A condition that is never met turns waitFor() into a plain wait; a surplus exchange would
    // show up in this time and break the exact comparison below.
    waitFor([] { return false; }, 300ms);
    EXPECT_EQ(bytesOf(hostBytesSince(u.ups->log(), t0)), "+u+u-u");
    EXPECT_EQ(u.ups->reply('u'), "257");
    EXPECT_EQ(u.ui().Frame2->LE12->text(), QStringLiteral("257"));
    EXPECT_EQ(u.ui().Frame1->LE16->text(), QStringLiteral("257"));

    // Escape keeps what "-" and "+" changed.
    press(u.ui().Text2, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !u.ui().PIzm2->isVisible(); }, 5s));
    // Steps take effect in the unit at once, so Escape has nothing to take back here; in the text
    // panel it drops the entry instead.
    EXPECT_EQ(u.ups->reply('u'), "257");
    ASSERT_TRUE(waitFor([&] { return u.pollingRuns(); }, 2s));
    EXPECT_TRUE(u.ui().Page->isEnabled());

    // A step the unit refuses shows the unchanged value.
    u.edit(u.ui().Frame2->LE5); // "B" answers "+" with "NA"
    ASSERT_TRUE(waitFor([&] { return u.ui().PIzm2->isVisible(); }, 5s));
    const QString battery = u.ui().Text2->text();
    const auto t1 = sim::SimClock::now();
    u.ui().Plus->click();
    ASSERT_TRUE(waitFor([&] { return hostBytesSince(u.ups->log(), t1).size() >= 2; }, 5s));
    waitFor([] { return false; }, 200ms);
    EXPECT_EQ(u.ui().Text2->text(), battery);
    EXPECT_EQ(u.ups->reply('B'), "27.65");
    press(u.ui().Text2, Qt::Key_Enter);
    ASSERT_TRUE(waitFor([&] { return !u.ui().PIzm2->isVisible(); }, 5s));
    EXPECT_TRUE(u.ui().Page->isEnabled());
    EXPECT_EQ(u.openBox(), nullptr);
}

TEST(ParameterEdit, APulledCableMidEntryWindsTheEditUp)
{
    UnitWindow u(options());
    ASSERT_TRUE(u.open());
    u.edit(u.ui().Frame2->LE3);
    ASSERT_TRUE(waitFor([&] { return u.ui().Pizm1->isVisible(); }, 5s));
    u.ui().Text1->setText(QStringLiteral("X1"));
    u.ui().Text1->setModified(true);
    u.ui().Ok1->click();
    // Waits for three more bytes, enough for the command, "-" and a first character, while "X1"
    // padded to eight leaves more to send, so the cable goes out in the middle of the entry.
    ASSERT_TRUE(u.ups->waitForReceived(static_cast<int>(u.ups->received().size()) + 3, 3000));
    u.ups->pullCable();
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = u.openBox()) != nullptr; }, 10s));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    // The box is queued a moment before the wind-up.
    EXPECT_TRUE(waitFor([&] { return !u.ui().Pizm1->isVisible() && u.ui().Page->isEnabled(); }, 2s));
    EXPECT_TRUE(u.ui().Errors->toPlainText().contains(box->text()));
    EXPECT_TRUE(waitFor([&] { return u.pollingRuns(); }, 2s)) << "never left paused";
    // Accepted last, so the closed panel and the running polling above did not depend on the user
    // answering the message.
    box->accept();
}

TEST(ParameterEdit, ClosingMidEntryAbandonsTheTextBetweenTwoCharacters)
{
    UnitWindow u(options());
    ASSERT_TRUE(u.open());
    u.edit(u.ui().Frame2->LE1);
    ASSERT_TRUE(waitFor([&] { return u.ui().Pizm1->isVisible(); }, 5s));
    u.ui().Text1->setText(QStringLiteral("ABCDEFGH"));
    u.ui().Text1->setModified(true);
    const auto t0 = sim::SimClock::now();
    u.ui().Ok1->click();
    // The log then holds "c-ABC"; the command is a lower-case "c", so the capital can only be the
    // third character.
    ASSERT_TRUE(waitFor([&] { return bytesOf(hostBytesSince(u.ups->log(), t0)).contains('C'); }, 5s));
    const auto closing = std::chrono::steady_clock::now();
    u.window->close();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 2s);
    ASSERT_TRUE(waitFor([&] { return u.ups->received().endsWith('R'); }, 2s));
    const QByteArray sent = bytesOf(hostBytesSince(u.ups->log(), t0));
    // No burst of the rest: at most the character under way, then the goodbye.
    EXPECT_FALSE(sent.contains("EFGH")) << sent.toStdString();
    EXPECT_EQ(u.ups->reply('c'), "UPS_IDEN") << "an abandoned entry stores nothing";
}

TEST(ParameterEdit, TheTextPanelOpensOnAReadValueOnlyAndSendsAnUntouchedLongOneWhole)
{
    UnitWindow u(options());
    ASSERT_TRUE(u.open());
    // A reply that is not a value would go back into the EEPROM with an OK and no key typed:
    // one message names it, and nothing stays paused or disabled.
    struct Case
    {
        const char *what;
        bool silent;
        QByteArray reply;
        QString named;
    };
    const Case cases[] = {
        {"no reply", true, {}, QStringLiteral("отсутствует")},
        {"an alert inside the reply", false, "SERV!ER", QStringLiteral("SERV!ER")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.silent)
            u.ups->setFault(sim::Fault::Silent);
        else
            u.ups->setReply('c', c.reply);
        // Taken before the panel is asked for, since here the opening read itself is under test
        // and the log must show no write from then on.
        const auto t0 = sim::SimClock::now();
        u.edit(u.ui().Frame2->LE1);
        QMessageBox *box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = u.openBox()) != nullptr; }, 10s));
        u.ups->setFault(sim::Fault::None);
        EXPECT_TRUE(box->text().contains(c.named)) << box->text().toStdString();
        EXPECT_FALSE(u.ui().Pizm1->isVisible());
        EXPECT_TRUE(waitFor([&] { return u.ui().Page->isEnabled() && u.pollingRuns(); }, 5s));
        EXPECT_EQ(u.ui().Errors->toPlainText().count(box->text()), 1);
        box->accept();
        EXPECT_FALSE(bytesOf(hostBytesSince(u.ups->log(), t0)).contains('-')) << "nothing written";
    }

    // A stored name longer than the entry: the entry shows what fits, and an OK without a key
    // typed sends back the whole name, not the part shown.
    u.ups->setReply('c', "SERVER0123");
    // The stored name has ten characters and the entry takes eight, so sending the text shown
    // would cut off "23".
    u.edit(u.ui().Frame2->LE1);
    ASSERT_TRUE(waitFor([&] { return u.ui().Pizm1->isVisible(); }, 5s));
    EXPECT_EQ(u.ui().Text1->text(), QStringLiteral("SERVER01"));
    const auto t0 = sim::SimClock::now();
    u.ui().Ok1->click();
    ASSERT_TRUE(waitFor([&] { return !u.ui().Pizm1->isVisible() && u.pollingRuns(); }, 15s));
    EXPECT_TRUE(bytesOf(hostBytesSince(u.ups->log(), t0)).startsWith("c-SERVER0123"));
}

TEST(ParameterEdit, APageChangeClickedBehindAnOpeningPanelFindsThePagesOutOfReach)
{
    UnitWindow u(options());
    ASSERT_TRUE(u.open());
    u.edit(u.ui().Frame2->LE1);
    // Checked without a wait: u.edit() has to disable the pages before it returns, or the queued
    // click would reach the tab.
    EXPECT_FALSE(u.ui().Page->isEnabled()) << "at the click, before the link thread has run anything";
    // A click on the status page's tab, queued behind the opening.
    auto *tabs = u.ui().Page->findChild<QTabBar *>();
    ASSERT_NE(tabs, nullptr);
    clickAt(u.window.get(), tabs->mapToGlobal(tabs->tabRect(0).center()));
    ASSERT_TRUE(waitFor([&] { return u.ui().Pizm1->isVisible(); }, 5s));
    waitFor([] { return false; }, 400ms);
    EXPECT_EQ(u.ui().Page->currentIndex(), 2);
    EXPECT_FALSE(u.pollingRuns()) << "polling stays paused under the open panel";
    // X double-clicked: one close; the second click finds the panel's controls out of reach.
    const auto t0 = sim::SimClock::now();
    doubleClick(u.ui().esc1);
    // Also checked without a wait, because a panel disabled later could take the second click as
    // another close and resume polling twice.
    EXPECT_FALSE(u.ui().esc1->isEnabled()) << "the panel's controls are out of reach at the click";
    ASSERT_TRUE(waitFor([&] { return !u.ui().Pizm1->isVisible() && u.pollingRuns(); }, 5s));
    EXPECT_TRUE(u.ui().Page->isEnabled());
    waitFor([] { return false; }, 400ms);
    EXPECT_EQ(u.ui().Page->currentIndex(), 2);
    EXPECT_FALSE(u.ui().Pizm1->isVisible());
    EXPECT_TRUE(u.pollingRuns()) << "one close, one resume";
    EXPECT_FALSE(bytesOf(hostBytesSince(u.ups->log(), t0)).contains('-'));
}
