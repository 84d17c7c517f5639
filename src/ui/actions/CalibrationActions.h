#pragma once

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>

namespace kestrel {

class ActionRunner;
class ActionSteps;
class CancelToken;
class TSThread;
namespace ui {
struct Form1Layout;
}

// A reply of register 0 is two hex digits ("B0"); anything else ("OK", "NO", "отсутствует")
// is not a value.
bool isRegisterValue(const QByteArray &reply);

// Battery calibration on the calibration page: its start, its cancel, and the repair for new
// batteries that the UPS keeps reporting as worn out (register 0 stepped up to "B0", then a
// calibration). The end of a calibration reported by the UPS is handled with the alerts.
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

    void toggleCalibration(ActionSteps &steps, bool starting);
    void startRepair();
    void stepRegisterZero(ActionSteps &steps, Repair &repair);
    void showCalibrating(bool on);
    void postCancel();

    ui::Form1Layout &m_form;
    ActionRunner &m_actions;
    TSThread &m_poller;
    std::shared_ptr<Repair> m_repair; // the repair under way, GUI thread
};

} // namespace kestrel
