#pragma once

#include "sim/DemoMotion.h"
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

    // The mains at the unit's input. Losing them puts the unit on battery (status 10 and "!"),
    // their return back on line (08 and "$"). While its output is off the unit sleeps: it says
    // nothing, and the mains' return only starts the wait for the output to come back.
    void setMains(bool on, SimClock::time_point now);
    bool mains() const { return m_mains; }

    // The output and its changes so far. "S" (on battery only; "NA" on mains), "@ddd" and the
    // "K" pair turn it off when the grace delay ("p") is over; DEL cancels that before it
    // happens. After "S" it comes back once the mains are there, after "@ddd" once they are and
    // ddd steps have passed since it went off, each time after the wake-up delay ("r") and only
    // with the battery charged to the return charge ("e"); after "K" it stays off.
    OutputState output() const { return m_output; }
    const std::vector<OutputChange> &outputChanges() const { return m_outputChanges; }

    void setCommandAnswer(char command, CommandAnswer answer);

private:
    enum class Effect {
        None,
        OnBattery,
        PowerRestored,
        CalibrationEnded,
        SelfTestEnded,
        OutputOff,
        OutputOn
    };
    // What brings the output back after it went off.
    enum class Return { WithMains, AfterSteps, Never };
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
    std::optional<QByteArray> collectReturnDigits(char c, SimClock::time_point now);
    std::optional<QByteArray> killPair(SimClock::time_point now);
    QByteArray turnOff(SimClock::time_point now, Return rule, int steps = 0);
    QByteArray cancelTurnOff();
    void planReturn(SimClock::time_point now);
    void outputBack(SimClock::time_point now);
    void changeOutput(OutputState state, SimClock::time_point now);
    // An EEPROM delay in the simulation's time: `command`'s reply read as seconds.
    std::chrono::milliseconds delayOf(char command) const;
    bool jumperFitted() const;
    QByteArray toggleCalibration(SimClock::time_point now);
    void schedule(SimClock::time_point due, char character, Effect effect = Effect::None);
    void apply(Effect effect, SimClock::time_point now);

    const SimOptions m_options;
    const SimClock::time_point m_switchedOn;
    DemoLineExtremes m_lineExtremes; // the demo's lowest and highest mains ("N", "M")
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

    std::map<char, CommandAnswer> m_answers; // commands not taken the normal way
    bool m_mains = true;
    OutputState m_output = OutputState::On;
    std::vector<OutputChange> m_outputChanges;
    Return m_return = Return::WithMains; // of the turning off under way, or done
    int m_returnSteps = 0;               // "@ddd": ddd
    SimClock::time_point m_offSince;
    // "@" waits for its three digits; the answer mode it was given stays with them.
    std::optional<QByteArray> m_returnDigits;
    CommandAnswer m_returnDigitsAnswer = CommandAnswer::Normal;
    std::optional<SimClock::time_point> m_firstKill; // the first "K" of a pair
    std::shared_ptr<SimulatedBattery> m_battery;     // an aged battery, when the options ask for one
};

} // namespace kestrel::sim
