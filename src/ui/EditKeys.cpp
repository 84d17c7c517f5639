/*
 * Decides what a key press in an edit line should do, without touching the line itself. Both
 * functions test Escape and Enter first, so those keys win over whatever text they carry; the
 * hexadecimal variant then filters what is left.
 */
#include "ui/EditKeys.h"

#include <Qt>

namespace kestrel::ui {
namespace {

bool isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

} // namespace

KeyDecision textKeyDecision(int key, const QString &text)
{
    if (key == Qt::Key_Escape)
        return {KeyAction::Close, {}};
    if (isEnter(key))
        return {KeyAction::Confirm, {}};
    return {text.isEmpty() ? KeyAction::Pass : KeyAction::Insert, text};
}

KeyDecision text3KeyDecision(int key, const QString &text)
{
    if (key == Qt::Key_Escape)
        return {KeyAction::Close, {}};
    if (isEnter(key))
        return {KeyAction::Confirm, {}};
    // Tested before the empty-text case, so Backspace is discarded even when it brings no text.
    if (key == Qt::Key_Backspace)
        return {KeyAction::Discard, {}};
    // Delete and the arrows edit the line as usual; they type no character.
    if (text.isEmpty() || key == Qt::Key_Delete)
        return {KeyAction::Pass, {}};
    // An "a" is inserted as "A"; "g" or a text of two characters falls through to Discard.
    if (text.size() == 1 && isHexDigit(text[0]))
        return {KeyAction::Insert, text.toUpper()};
    return {KeyAction::Discard, {}};
}

} // namespace kestrel::ui
