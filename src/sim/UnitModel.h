#pragma once

#include "sim/SimTypes.h"

#include <QByteArray>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrel::sim {

class SimulatedBattery;

// The protocol behaviour of a Smart-protocol unit, without any I/O: it takes the
// bytes the host sends and says what the unit answers, and it keeps the alerts the
// unit will send on its own later (EEPROM changed, power failure, end of a
// calibration). Time is passed in, so the model is deterministic. Not thread-safe:
// the owner serialises all calls.
class UnitModel
{
public:
    UnitModel(const SimOptions &options, SimClock::time_point switchedOn);

    // The answer to one byte from the host, without CR LF; nothing when the unit
    // stays silent (NUL, out of smart mode, while it collects a text value).
    std::optional<QByteArray> handle(unsigned char byte, SimClock::time_point now);

    // Alert characters whose time has come, in order; their effects (status flags,
    // end of a calibration) take place now.
    QByteArray takeDueAlerts(SimClock::time_point now);
    std::optional<SimClock::time_point> nextAlertTime() const;

    // Alert characters sent from outside the model (a scripted outage): with an aged battery "!"
    // and "$" put the unit on it and back as a real outage does.
    void unsolicitedSent(const QByteArray &bytes, SimClock::time_point now);
    const SimulatedBattery *battery() const { return m_battery.get(); }

    void setReply(char command, QByteArray reply);
    QByteArray reply(char command) const;
    bool calibrating() const { return m_calibrating; }
    bool programmingMode() const { return m_programmingMode; }
    int generation() const { return m_generation; }

private:
    enum class Effect { None, OnBattery, PowerRestored, CalibrationEnded, SelfTestEnded };
    struct PendingAlert
    {
        SimClock::time_point due;
        char character;
        Effect effect;
    };

    std::optional<QByteArray> command(char c, SimClock::time_point now);
    std::optional<QByteArray> step(char direction, SimClock::time_point now);
    std::optional<QByteArray> stepRegister(char reg, int delta, SimClock::time_point now);
    std::optional<QByteArray> secondGenerationKey(char key, SimClock::time_point now);
    std::optional<QByteArray> collectText(char c, SimClock::time_point now);
    std::optional<QByteArray> programmingKey(SimClock::time_point now);
    bool jumperFitted() const;
    QByteArray toggleCalibration(SimClock::time_point now);
    void schedule(SimClock::time_point due, char character, Effect effect = Effect::None);
    void apply(Effect effect, SimClock::time_point now);

    const SimOptions m_options;
    const SimClock::time_point m_switchedOn;
    const int m_generation;
    std::map<char, QByteArray> m_replies;
    std::vector<PendingAlert> m_alerts; // sorted by due time

    bool m_smartMode = false;
    char m_lastQuery = 0;   // the command "+" and "-" act on
    char m_textCommand = 0; // text value being collected, 0 when none
    QByteArray m_textCollected;
    SimClock::time_point m_textLastByte; // the "-" or the last character collected
    bool m_textSpoiled = false;          // a character came too soon after the one before
    bool m_selfTestRun = false;
    bool m_calibrating = false;
    bool m_programmingMode = false;
    std::optional<SimClock::time_point> m_firstProgrammingKey;
    std::shared_ptr<SimulatedBattery> m_battery; // an aged battery, when the options ask for one
};

} // namespace kestrel::sim
