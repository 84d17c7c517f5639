#include "monitor/DelayReads.h"

#include "unit/UnitState.h"

namespace kestrel {

DelayReads::DelayReads(LinkThread &link, TSThread &poller, UnitState &unit, ExtraReads::Feed feed)
    : m_unit(unit), m_reads(link, poller, QByteArray(kQueries), std::move(feed))
{
    const UnitSnapshotPtr now = m_unit.snapshot();
    const auto counted = now->alerts.find('|');
    m_eepromChanges = counted == now->alerts.end() ? 0 : counted->second;
    // Every "|" the model counts, wherever it was found (between replies, inside a reply, in an
    // action's reply), asks for a round; several before it runs make one.
    m_subscription = m_unit.subscribe([this](const UnitSnapshotPtr &snapshot) {
        const auto it = snapshot->alerts.find('|');
        const std::uint64_t seen = it == snapshot->alerts.end() ? 0 : it->second;
        if (seen > m_eepromChanges) {
            m_eepromChanges = seen;
            m_reads.request(kAfterEepromChange);
        }
        const bool onBattery = snapshot->flag(StatusFlag::OnBattery);
        if (m_onBattery && !onBattery) {
            m_readAfterBattery = true;
            m_reads.request("X");
        }
        m_onBattery = onBattery;
    });
}

DelayReads::~DelayReads()
{
    m_unit.unsubscribe(m_subscription);
}

} // namespace kestrel
