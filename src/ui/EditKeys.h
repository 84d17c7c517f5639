#pragma once

#include <QString>

namespace kestrel::ui {

// What a key typed into an edit panel's line does. Pure: a key code and its text in, a
// decision out, so the filters can be tested without widgets.
enum class KeyAction {
    Close,   // Escape: the panel closes without sending
    Confirm, // Enter (either one): the panel's OK
    Insert,  // the character in `text` goes into the line
    Pass,    // a key without a character (arrows, Delete, Home): the line handles it as usual
    Discard, // nothing happens
};

struct KeyDecision
{
    KeyAction action;
    QString text; // for Insert: what to insert
};

// `Text1` and `Text2`: Escape and Enter act, every other key is typed as usual.
KeyDecision textKeyDecision(int key, const QString &text);

// `Text3` takes hexadecimal digits only, lower-case letters shown upper case; every other
// character (Backspace and control characters included) is discarded.
KeyDecision text3KeyDecision(int key, const QString &text);

} // namespace kestrel::ui
