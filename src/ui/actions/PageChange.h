#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace kestrel {

class ActionRunner;
namespace ui {
struct Form1Layout;
}

// Whether the generation-2 calibration page needs its jumper warning: the temperature the
// status page shows, rounded half to even, is not 0 (with the jumper on, the sensor reads 0).
bool needsJumperWarning(const QString &temperatureText);

// The UPS side of choosing a page: "R" and "Y" and each page's own steps for the status, terminal
// and calibration pages. The history page prepares itself; the about page does nothing.
class PageChange : public QObject
{
    Q_OBJECT

public:
    static constexpr int kStatusPage = 0;
    static constexpr int kTerminalPage = 1;
    static constexpr int kCalibrationPage = 2;

    // `generation` tells the unit's generation when a page is chosen.
    PageChange(ui::Form1Layout &form, ActionRunner &actions, std::function<int()> generation,
               QObject *parent = nullptr);

    void PageChanged(int index);

private:
    void enterStatusPage();
    void enterTerminalPage();
    void enterCalibrationPage();

    ui::Form1Layout &m_form;
    ActionRunner &m_actions;
    std::function<int()> m_generation;
};

} // namespace kestrel
