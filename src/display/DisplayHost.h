#pragma once

#include <QString>
#include <chrono>

namespace kestrel {

// What the reply display needs from the rest of the program. The main window implements it;
// tests implement it with a recorder. Every call is made on the GUI thread.
class DisplayHost
{
public:
    virtual ~DisplayHost() = default;

    // A finished message line (time + text): appended to `Errors` and passed to WriteReport.
    virtual void postMessage(const QString &line) = 0;

    // The polling flag and its two switches. The 50 ms waits that go with pausing and resuming
    // are not slept here: they become a delay of the link thread's next step.
    virtual bool pollingRunning() const = 0;
    virtual void PausePolling() = 0;
    virtual void ResumePolling() = 0;
    // A wait the display would make on the GUI thread, added before the link thread's next step.
    virtual void delayLink(std::chrono::milliseconds wait) = 0;

    // 1 while a battery calibration or the battery-replacement repair runs.
    virtual int calibrating() const = 0;
    virtual void setCalibrating(int value) = 0;

    virtual int generation() const = 0; // 2, 3, or 0 when not recognised
    virtual int trayValue() const = 0;  // 1 mains voltage, 2 temperature, 3 battery voltage
    virtual void setTrayText(const QString &text) = 0;
    // Day change: the day label and the date picker follow the new day (nothing else to do
    // when the history page does not exist yet).
    virtual void dayChanged() = 0;

    // While calibrating, once per reply: the cancel panel's frame changes colour.
    virtual void calibrationTick() {}
    // The unit ended its calibration ("$"): the calibration is over on screen and in the flag.
    virtual void calibrationEnded() { setCalibrating(0); }
};

} // namespace kestrel
