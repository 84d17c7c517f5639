#pragma once

// A unit model filled with the simulated unit's replies, and a reader of the metrics page.

#include "protocol/ModelTable.h"
#include "sim/UnitTables.h"
#include "unit/UnitState.h"

#include <QByteArray>
#include <QString>
#include <map>

namespace kestrel::test {

inline const QDateTime kReadAt = QDateTime::fromMSecsSinceEpoch(1'780'000'000'250LL);

// The replies of a Smart-UPS 700 to the whole poll list, as the protocol would store them.
inline void fillFromSimulatedUnit(UnitSnapshot &unit)
{
    const std::map<char, QByteArray> replies = sim::factoryReplies("GWD", "SMART-UPS 700");
    for (const char c : QByteArrayView(kPollList)) {
        const auto it = replies.find(c);
        const QString raw = it == replies.end() ? QStringLiteral("NA") : QString::fromLatin1(it->second);
        unit.replies[c] = UnitReading{raw, raw, kReadAt};
    }
    unit.link = LinkPhase::Connected;
    unit.portName = QStringLiteral("COM1");
    unit.device = QStringLiteral("/dev/pts/9");
    unit.model = QStringLiteral("Smart-UPS 700");
    unit.generation = 3;
    unit.firmware = QString::fromLatin1(replies.count('V') ? replies.at('V') : QByteArray("GWD"));
    unit.lastReadingAt = kReadAt;
}

// "name{labels}" -> value, for every sample line of a page. Comment lines are skipped.
inline std::map<QString, double> samples(const QByteArray &page)
{
    std::map<QString, double> out;
    for (const QByteArray &line : page.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype space = line.lastIndexOf(' ');
        bool ok = false;
        const double value = line.mid(space + 1).toDouble(&ok);
        if (!ok)
            continue;
        out[QString::fromUtf8(line.left(space))] = value;
    }
    return out;
}

} // namespace kestrel::test
