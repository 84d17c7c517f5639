/*
 * Keeps the unit's state as a row of immutable snapshots: update() copies the current one, lets
 * the caller change the copy, stamps the counters and swaps the shared pointer under the mutex, so
 * a reader keeps what it took. The status is put together on each request: statusBits() lays the
 * two alert masks over the last "Q" reply. Storing a new "Q" reply does not drop those masks by
 * itself; clearAlertStatus() does.
 */
#include "unit/UnitState.h"

#include "protocol/NumberReading.h"
#include "protocol/ReplyValidity.h"

#include <QtGlobal>

namespace kestrel {

// The pointer leads into this snapshot's own map, so it must not outlive the snapshot.
const UnitReading *UnitSnapshot::reply(char command) const
{
    const auto it = replies.find(command);
    return it == replies.end() ? nullptr : &it->second;
}

std::optional<double> UnitSnapshot::number(char command) const
{
    // "отсутствует", "NA" or garbage never read as a number (StrToValue would make them 0).
    const UnitReading *r = reply(command);
    if (r == nullptr || !r->value || !isNumberReply(r->raw))
        return std::nullopt;
    return StrToValue(r->raw);
}

namespace {

std::optional<std::uint8_t> statusRegister(const UnitReading *r)
{
    if (r == nullptr || !r->value)
        return std::nullopt;
    const QString text = r->raw.trimmed();
    // Two characters hold the value within 0..255, so the cast below loses nothing: "10" gives
    // 0x10, while "8" and "008" give nothing.
    if (text.size() != 2)
        return std::nullopt;
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

constexpr auto bit(StatusFlag f)
{
    return static_cast<std::uint8_t>(f);
}

} // namespace

std::optional<std::uint8_t> UnitSnapshot::statusBits() const
{
    const std::optional<std::uint8_t> read = statusRegister(reply('Q'));
    if (!read && statusSetByAlerts == 0 && statusClearedByAlerts == 0)
        return std::nullopt;
    // With "08" read and then '!': (0x08 | 0x10) & ~0x08 = 0x10, on battery only. Without a reply
    // the base is 0, so flags no alert has told read as off.
    return static_cast<std::uint8_t>((read.value_or(0) | statusSetByAlerts) & ~statusClearedByAlerts);
}

QDateTime UnitSnapshot::statusAt() const
{
    const UnitReading *r = reply('Q');
    return statusRegister(r) ? r->at : QDateTime();
}

void UnitSnapshot::noteAlert(char alert)
{
    ++alerts[alert];
    alertChangesStatus(alert);
}

void UnitSnapshot::alertChangesStatus(char alert)
{
    // A flag entering one mask leaves the other, so the latest alert wins: after '!' and then '$'
    // the set mask is 0x08 and the cleared mask 0x10.
    const auto set = [this](StatusFlag on, std::uint8_t off) {
        statusSetByAlerts = static_cast<std::uint8_t>((statusSetByAlerts | bit(on)) & ~off);
        statusClearedByAlerts = static_cast<std::uint8_t>((statusClearedByAlerts | off) & ~bit(on));
    };
    const auto clear = [this](StatusFlag off) {
        statusSetByAlerts = static_cast<std::uint8_t>(statusSetByAlerts & ~bit(off));
        statusClearedByAlerts = static_cast<std::uint8_t>(statusClearedByAlerts | bit(off));
    };
    switch (alert) {
    case '!': // mains lost: the unit runs on its battery
        set(StatusFlag::OnBattery, bit(StatusFlag::OnLine));
        break;
    case '$': // mains back
        set(StatusFlag::OnLine, bit(StatusFlag::OnBattery));
        break;
    case '%': // battery low
        set(StatusFlag::LowBattery, 0);
        break;
    case '+': // battery low no more
        clear(StatusFlag::LowBattery);
        break;
    default:
        break;
    }
}

void UnitSnapshot::clearAlertStatus()
{
    statusSetByAlerts = 0;
    statusClearedByAlerts = 0;
}

bool UnitSnapshot::flag(StatusFlag f) const
{
    const std::optional<std::uint8_t> bits = statusBits();
    // An unknown status gives false too; ask statusBits() where "off" and "not known" must differ.
    return bits && (*bits & static_cast<std::uint8_t>(f)) != 0;
}

UnitState::UnitState() : m_current(std::make_shared<const UnitSnapshot>()) {}

UnitSnapshotPtr UnitState::snapshot() const
{
    const std::lock_guard lock(m_mutex);
    return m_current;
}

void UnitState::update(const std::function<void(UnitSnapshot &)> &change)
{
    // One writer: the first thread to change the model is the only one that may.
    std::thread::id expected{};
    const std::thread::id self = std::this_thread::get_id();
    // A failed exchange puts the stored id into `expected`, so later calls of the same writer pass
    // the second test.
    if (!m_writer.compare_exchange_strong(expected, self) && expected != self)
        qFatal("UnitState::update: a second thread writes the unit model");

    auto next = std::make_shared<UnitSnapshot>(*snapshot());
    change(*next);
    next->sequence += 1;
    next->exchanges = m_exchanges.load(std::memory_order_relaxed);
    next->failedExchanges = m_failed.load(std::memory_order_relaxed);
    UnitSnapshotPtr published = std::move(next);
    std::vector<Listener> listeners;
    {
        // Listeners are copied here and called unlocked, because the mutex is not recursive and a
        // listener may call snapshot() or unsubscribe(). One removed meanwhile can still get this
        // snapshot.
        const std::lock_guard lock(m_mutex);
        m_current = published;
        listeners.reserve(m_listeners.size());
        for (const auto &entry : m_listeners)
            listeners.push_back(entry.second);
    }
    for (const Listener &listener : listeners)
        listener(published);
}

void UnitState::countExchange(bool ok)
{
    (ok ? m_exchanges : m_failed).fetch_add(1, std::memory_order_relaxed);
    // A failure counts in both: three good and two failed exchanges give 5 and 2.
    if (!ok)
        m_exchanges.fetch_add(1, std::memory_order_relaxed);
}

int UnitState::subscribe(Listener listener)
{
    const std::lock_guard lock(m_mutex);
    const int id = m_nextId++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void UnitState::unsubscribe(int id)
{
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_listeners, [id](const auto &entry) { return entry.first == id; });
}

const char *linkPhaseName(LinkPhase phase)
{
    switch (phase) {
    case LinkPhase::Searching:
        return "searching";
    case LinkPhase::Connected:
        return "connected";
    case LinkPhase::Lost:
        return "lost";
    }
    return "searching";
}

} // namespace kestrel
