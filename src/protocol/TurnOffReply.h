#pragma once

#include <QByteArrayView>

namespace kestrel {

// Whether the unit took a turning-off command ("S", "@ddd", the second "K", DEL): `reply` is
// its reply without alert characters, `raw` as it came. Every unit confirms with "OK", except
// that units before the third generation answer "@ddd" with "*" alone, the character that is
// otherwise their alert of a turning-off under way.
inline bool confirmsTurnOff(QByteArrayView command, QByteArrayView reply, QByteArrayView raw)
{
    return reply.trimmed() == "OK" || (command.startsWith('@') && raw.trimmed() == "*");
}

} // namespace kestrel
