#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrel {

class ActionRunner;
class ActionSteps;
enum class ActionOutcome;
class CancelToken;
class TSThread;
namespace ui {
struct Form1Layout;
}

// Battery calibration on the calibration page: its start, its cancel, and the repair for new
// batteries that the UPS keeps reporting as worn out (register 0 stepped up to "B0", then a
// calibration). The end of a calibration reported by the UPS is handled with the alerts.
//
// The window shows a start or a cancel at the click, before the link thread has sent anything,
// and takes the buttons out of reach until the action has ended: a second click finds nothing
// to press, so the unit and the window never disagree about whether it calibrates. A cancel
// clicked while the start is still on its way is sent once the start has reached the unit.
class CalibrationActions : public QObject
{
    Q_OBJECT

public:
    // The repair gives up after this many steps: one full turn of the register byte.
    static constexpr int kMaxRepairSteps = 256;
    static constexpr const char *kRepairTarget = "B0";

    CalibrationActions(ui::Form1Layout &form, ActionRunner &actions, TSThread &poller,
                       QObject *parent = nullptr);

    void KalibButton1Click();
    void CancelClick();
    void KalibButton2Click();
    // The start and the cancel asked for from elsewhere, as the buttons would: false when the
    // button's action cannot run now. `done` learns at the wind-up whether the unit was told.
    bool startCalibration(std::function<void(bool done)> done);
    bool startPossible() const;
    bool cancelPossible() const; // a calibration runs and nothing of this page is under way
    bool cancelCalibration(std::function<void(bool done)> done);

    // Why a command (by its NUT name) may not start now; nothing when it may. Consulted before
    // a calibration starts; a refusal is one line in the message list.
    using Gate = std::function<std::optional<QString>(QByteArrayView nutName)>;
    void setGate(Gate gate) { m_gate = std::move(gate); }

private:
    // Shared by the repair's job and the cancel button: whether register 0 is still being
    // stepped, and whether the user cancelled meanwhile.
    struct Repair
    {
        std::mutex mutex;     // guards the two below
        bool stepping = true; // register 0 is still being stepped: a cancel stops the repair
        std::shared_ptr<CancelToken> token;
        std::atomic<bool> gaveUp{false}; // the bound was reached; no calibration was started
    };

    // The action of this page under way, GUI thread.
    enum class Job { None, Starting, Cancelling };

    bool busy() const; // a calibration action is asked, under way, or the unit calibrates
    bool refusedByGate();
    void startRepair();
    void stepRegisterZero(ActionSteps &steps, Repair &repair);
    void showCalibrating(bool on);
    void started(ActionOutcome outcome, bool calibrationStarted);
    void postCancel();

    ui::Form1Layout &m_form;
    ActionRunner &m_actions;
    TSThread &m_poller;
    std::shared_ptr<Repair> m_repair; // the repair under way, GUI thread
    Job m_job = Job::None;
    bool m_cancelWanted = false;            // "Отменить" was clicked while the start was on its way
    bool m_asking = false;                  // the repair's question is open
    std::function<void(bool)> m_remoteDone; // the wind-up of a start or cancel asked from elsewhere
    Gate m_gate;
};

} // namespace kestrel
