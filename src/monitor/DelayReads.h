#pragma once

#include "protocol/ExtraReads.h"

#include <QByteArray>
#include <atomic>
#include <cstdint>

namespace kestrel {

class UnitState;

// The unit's delays that a shutdown depends on, for the servers: the grace delay ("p"), the
// wake-up delay ("r"), the return charge ("e") and the low-battery warning ("q"); with them the
// reason of the last transfer to battery ("G") and the last self-test's result ("X"). They are
// read once after the first pass (and after a lost unit is back) and again after every EEPROM
// change ("|"), never polled. The list of the EEPROM's permitted values (0x1A), which no change
// alters and which a real unit takes a second or two to send, only after the first pass. The
// self-test's result ("X") is read again once the unit is back from its battery: a battery test
// runs the load on it for a few seconds, so that is when a test has ended.
class DelayReads
{
public:
    // The unit's delays, the last transfer's reason ("G") and self-test result ("X"), its firmware
    // ("b") and its own model name (code 1), which the servers serve as the unit gives them, and
    // its lists of choices ("^Z"). An EEPROM change can alter only the first six.
    static constexpr const char *kQueries = "preqGXb\x01\x1A";
    static constexpr const char *kAfterEepromChange = "preqGX";

    // `feed` takes each reply on the link thread. Made on the thread that writes `unit`.
    DelayReads(LinkThread &link, TSThread &poller, UnitState &unit, ExtraReads::Feed feed);
    ~DelayReads();
    DelayReads(const DelayReads &) = delete;
    DelayReads &operator=(const DelayReads &) = delete;

    // Any thread: the unit has just been identified (found, or back after a loss).
    void unitFound() { m_reads.request(); }

    ExtraReads &reads() { return m_reads; }

    // Link thread, as the feed takes an "X" reply: true once for the read asked for because the
    // unit came back from its battery (a battery test ends so), false for the other reads.
    bool takeReadAfterBattery() { return m_readAfterBattery.exchange(false); }

private:
    UnitState &m_unit;
    ExtraReads m_reads;
    int m_subscription = 0;
    std::uint64_t m_eepromChanges = 0; // "|" alerts seen so far (the unit model's writer thread)
    bool m_onBattery = false;          // as the last snapshot told (the writer thread)
    std::atomic<bool> m_readAfterBattery{false};
};

} // namespace kestrel
