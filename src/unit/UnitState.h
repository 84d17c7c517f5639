#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kestrel {

struct BatteryPassport;

// The link as the program sees it.
enum class LinkPhase {
    Searching, // no unit found yet (the port search runs or waits for its next round)
    Connected, // a unit answers on `portName`
    Lost,      // the port hung up at `lostSince`; the same COM name is tried again
};

// The status register ("Q", two hex digits) decoded bit by bit.
enum class StatusFlag : std::uint8_t {
    Calibrating = 0x01,
    Trim = 0x02,
    Boost = 0x04,
    OnLine = 0x08,
    OnBattery = 0x10,
    Overload = 0x20,
    LowBattery = 0x40,
    ReplaceBattery = 0x80,
};

// The last reply of one command: the raw text (alert characters removed, as received) and
// the text the window shows for it (decoded words, "NA" for an empty reply), and when it came.
// A reply that is no value ("отсутствует", "NA", garbage) is kept for the window but is no
// reading: `value` is false.
struct UnitReading
{
    QString raw;
    QString shown;
    QDateTime at;
    bool value = true;
};

// Everything known about the unit at one moment. Immutable once published.
struct UnitSnapshot
{
    std::uint64_t sequence = 0; // grows with every published change

    LinkPhase link = LinkPhase::Searching;
    QString portName;                       // "COM1".."COM4" once a unit answered there
    QString device;                         // the device path behind the COM name
    QDateTime linkSince;                    // when the phase began
    QString model;                          // the model's name as the window shows it
    int generation = 0;                     // 2, 3, or 0 when not recognised
    QString firmware;                       // the reply to "V"
    int calibrating = 0;                    // 1 while a calibration or the replacement repair runs
    std::uint64_t calibrationsFinished = 0; // ended by the unit ("$"), not cancelled by the user
    QString selfTestResult;                 // the last test's result text as the window showed it
    QDateTime selfTestAt;
    bool forcedShutdown = false; // set by a network client; stays until the program restarts
    QString manufacturer;        // from server.ini: the unit does not say who made it
    // The battery passport as its keeper last computed it (from battery.csv and the day files);
    // nothing until it has been.
    std::shared_ptr<const BatteryPassport> battery;

    // By command character: the last reply of each polled quantity.
    std::map<char, UnitReading> replies;
    QDateTime lastReadingAt;

    std::uint64_t exchanges = 0;
    std::uint64_t failedExchanges = 0;
    std::map<char, std::uint64_t> alerts; // by alert character ('!', '$', '%', ...)

    // The last two exchanges of the polling (or of the status reads while it pauses) brought no
    // valid reply: the port is there, the unit behind it says nothing. Ends with a valid reply.
    bool silent = false;
    QDateTime silentSince;
    // When the link was last lost: what the unit said before then is past, however recent.
    QDateTime staleBefore;
    // The status flags that alert characters set and cleared since the last valid "Q" reply
    // ("!" on battery, "$" on line, "%" low battery, "+" low battery over).
    std::uint8_t statusSetByAlerts = 0;
    std::uint8_t statusClearedByAlerts = 0;

    const UnitReading *reply(char command) const;
    // The reply read as a number (see StrToValue); nothing when the command has not answered
    // yet or answered "NA".
    std::optional<double> number(char command) const;

    // Named quantities (nothing until read).
    std::optional<double> batteryVoltage() const { return number('B'); }
    std::optional<double> inputVoltage() const { return number('L'); }
    std::optional<double> outputVoltage() const { return number('O'); }
    std::optional<double> transferLow() const { return number('l'); }
    std::optional<double> transferHigh() const { return number('u'); }
    std::optional<double> temperature() const { return number('C'); }
    std::optional<double> frequency() const { return number('F'); }
    std::optional<double> loadPercent() const { return number('P'); }
    std::optional<double> chargePercent() const { return number('f'); }
    std::optional<double> runtimeMinutes() const { return number('j'); }

    // The status register's bits, as the last valid "Q" reply gave them and the alerts since
    // changed them; nothing until "Q" answered two hex digits or an alert told a flag.
    std::optional<std::uint8_t> statusBits() const;
    bool flag(StatusFlag f) const;
    // When the status was last read: the time of the last valid "Q" reply; invalid when none.
    QDateTime statusAt() const;

    // One alert character read from the unit: counted, and the status flag it tells changes.
    void noteAlert(char alert);
    // Only the status flag it tells.
    void alertChangesStatus(char alert);
    // A valid status reply replaces what alerts told since the last one.
    void clearAlertStatus();
};

using UnitSnapshotPtr = std::shared_ptr<const UnitSnapshot>;

// The one model of the unit between the protocol and its views (the window, the servers, the
// notifications). One thread writes it (the thread that runs the display rules: the GUI
// thread of the window, the main thread without one); any thread reads an immutable snapshot.
// Counters of exchanges are bumped on the link thread and folded into the next snapshot.
class UnitState
{
public:
    using Listener = std::function<void(const UnitSnapshotPtr &)>;

    UnitState();

    // Any thread: the latest snapshot; never null.
    UnitSnapshotPtr snapshot() const;

    // Writer thread: changes a copy of the latest snapshot and publishes it; listeners are
    // called on the writer thread, in the order they subscribed, after the lock is released.
    void update(const std::function<void(UnitSnapshot &)> &change);

    // Any thread: counted at once, seen by readers from the next published snapshot.
    void countExchange(bool ok);

    // A listener is called with every published snapshot. The returned id unsubscribes.
    int subscribe(Listener listener);
    void unsubscribe(int id);

private:
    mutable std::mutex m_mutex; // guards m_current and m_listeners
    UnitSnapshotPtr m_current;
    std::vector<std::pair<int, Listener>> m_listeners;
    int m_nextId = 1;
    std::atomic<std::uint64_t> m_exchanges{0};
    std::atomic<std::uint64_t> m_failed{0};
    std::atomic<std::thread::id> m_writer{};
};

// The text of a link phase for messages and servers ("searching", "connected", "lost").
const char *linkPhaseName(LinkPhase phase);

} // namespace kestrel
