#pragma once

#include <QByteArrayView>

namespace kestrel {

// Whether the unit took a turning-off command ("S", "@ddd", the second "K", DEL): `reply` is
// its reply without alert characters, `raw` as it came. Every unit confirms with "OK"; units
// before the third generation answer every turning-off command with "*" alone instead, the
// character that is otherwise their alert of a turning-off under way. Any other command's "*"
// confirms nothing.
inline bool confirmsTurnOff(QByteArrayView command, QByteArrayView reply, QByteArrayView raw)
{
    if (reply.trimmed() == "OK")
        return true;
    const bool turningOff = command == "S" || command == "K" || command == "\x7F" || command.startsWith('@');
    return turningOff && raw.trimmed() == "*";
}

} // namespace kestrel
