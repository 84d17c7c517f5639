/*
 * Walks one index over the reply, group by group: a four-byte head tells how many bytes of values
 * follow, and both are checked against what is left before they are read.
 */
#include "protocol/EepromChoices.h"

namespace kestrel {

std::map<char, QList<QByteArray>> parseEepromChoices(QByteArrayView reply, char locale)
{
    std::map<char, QList<QByteArray>> choices;
    if (!reply.startsWith('#'))
        return choices;
    const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : -1; };
    qsizetype at = 1;
    while (at < reply.size()) {
        if (reply[at] == '#') {
            ++at;
            continue;
        }
        if (reply.size() - at < 4)
            break;
        const char command = reply[at];
        const char groupLocale = reply[at + 1];
        const int count = digit(reply[at + 2]);
        const int length = digit(reply[at + 3]);
        if (count <= 0 || length <= 0)
            break;
        at += 4;
        if (reply.size() - at < qsizetype(count) * length)
            break;
        QList<QByteArray> values;
        for (int i = 0; i < count; ++i, at += length)
            values.push_back(reply.sliced(at, length).toByteArray().trimmed());
        // A group for another locale has still been read through, so the index stands at the next
        // group. A command listed twice keeps its last accepted values.
        if (groupLocale == '4' || groupLocale == locale)
            choices[command] = std::move(values);
    }
    return choices;
}

} // namespace kestrel
