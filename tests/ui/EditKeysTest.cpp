/*
 * Checks which action each key gives in the edit fields, from tables of a key code, the text the
 * key typed and the expected decision.
 */
#include "ui/EditKeys.h"

#include <gtest/gtest.h>

using namespace kestrel::ui;

namespace {

// One key press and its expected decision; inserted is compared only when the action is Insert, so
// the other rows leave it empty.
struct KeyCase
{
    int key;
    const char *text;
    KeyAction action;
    const char *inserted;
};

TEST(EditKeys, Text3TakesHexDigitsOnly)
{
    // Both b and B insert B, so hex letters come out in upper case, while G, the space and the
    // minus are discarded. Arrows and Delete pass on, although Delete carries a text of its own,
    // 0x7f.
    const KeyCase cases[] = {
        {Qt::Key_Escape, "\x1b", KeyAction::Close, ""}, {Qt::Key_Return, "\r", KeyAction::Confirm, ""},
        {Qt::Key_Enter, "\r", KeyAction::Confirm, ""},  {Qt::Key_Backspace, "\b", KeyAction::Discard, ""},
        {Qt::Key_5, "5", KeyAction::Insert, "5"},       {Qt::Key_B, "B", KeyAction::Insert, "B"},
        {Qt::Key_B, "b", KeyAction::Insert, "B"},       {Qt::Key_F, "f", KeyAction::Insert, "F"},
        {Qt::Key_G, "g", KeyAction::Discard, ""},       {Qt::Key_Space, " ", KeyAction::Discard, ""},
        {Qt::Key_Minus, "-", KeyAction::Discard, ""},   {Qt::Key_V, "\x16", KeyAction::Discard, ""}, // Ctrl+V
        {0x0444, "ф", KeyAction::Discard, ""},          {Qt::Key_Left, "", KeyAction::Pass, ""},
        {Qt::Key_Delete, "\x7f", KeyAction::Pass, ""},
    };
    for (const KeyCase &c : cases) {
        const KeyDecision d = text3KeyDecision(c.key, QString::fromUtf8(c.text));
        EXPECT_EQ(d.action, c.action) << c.key;
        if (c.action == KeyAction::Insert) {
            EXPECT_EQ(d.text, QString::fromUtf8(c.inserted)) << c.key;
        }
    }
}

TEST(EditKeys, Text1AndText2TypeEverythingButEscapeAndEnter)
{
    // Unlike in the hex field, s stays in lower case and a Cyrillic letter goes in as typed.
    const KeyCase cases[] = {
        {Qt::Key_Escape, "\x1b", KeyAction::Close, ""}, {Qt::Key_Return, "\r", KeyAction::Confirm, ""},
        {Qt::Key_Enter, "\r", KeyAction::Confirm, ""},  {Qt::Key_S, "s", KeyAction::Insert, "s"},
        {0x0429, "Щ", KeyAction::Insert, "Щ"},          {Qt::Key_Left, "", KeyAction::Pass, ""},
    };
    for (const KeyCase &c : cases) {
        const KeyDecision d = textKeyDecision(c.key, QString::fromUtf8(c.text));
        EXPECT_EQ(d.action, c.action) << c.key;
        if (c.action == KeyAction::Insert) {
            EXPECT_EQ(d.text, QString::fromUtf8(c.inserted)) << c.key;
        }
    }
}

} // namespace
