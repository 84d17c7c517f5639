#include "ui/actions/PageChange.h"

#include "common/Waits.h"
#include "monitor/UserAction.h"
#include "protocol/NumberReading.h"
#include "ui/CalibrationFrame.h"
#include "ui/Form1Layout.h"
#include "ui/MessageBoxes.h"
#include "ui/StatusFrame.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <cmath>

namespace kestrel {
namespace {

const char *const kJumperWarning =
    "Для изменения калибровочных данных вскройте блок и поставьте перемычку на терморезистор. Этими "
    "действиями Вы введете блок в режим калибровки. После калибровки перемычку удалите.";

// "R" takes the unit out of smart mode and "Y" brings it back; their replies are not awaited.
// `wait` is the action's wait, or the one that takes alerts meanwhile (ActionSteps).
void leaveAndEnterSmartMode(ActionSteps &steps,
                            void (ActionSteps::*wait)(std::chrono::milliseconds) = &ActionSteps::wait)
{
    steps.pausePolling();
    steps.sendText("R");
    (steps.*wait)(waits::Settle);
    steps.sendText("Y");
    (steps.*wait)(waits::Settle);
}

} // namespace

bool needsJumperWarning(const QString &temperatureText)
{
    // The default rounding mode takes a half to the even neighbour: 0.5 reads as 0, 1.5 as 2.
    return std::nearbyint(StrToValue(temperatureText)) != 0.0;
}

PageChange::PageChange(ui::Form1Layout &form, ActionRunner &actions, std::function<int()> generation,
                       QObject *parent)
    : QObject(parent), m_form(form), m_actions(actions), m_generation(std::move(generation))
{
    connect(m_form.Page, &QTabWidget::currentChanged, this, &PageChange::PageChanged);
}

void PageChange::PageChanged(int index)
{
    switch (index) {
    case kStatusPage:
        enterStatusPage();
        break;
    case kTerminalPage:
        enterTerminalPage();
        break;
    case kCalibrationPage:
        enterCalibrationPage();
        break;
    default:
        break; // the history page prepares itself; polling is not touched there
    }
}

void PageChange::enterStatusPage()
{
    m_actions.run(
        [](ActionSteps &steps) {
            leaveAndEnterSmartMode(steps);
            steps.wait(waits::Probe);
            steps.checkAlerts(steps.readPending());
            steps.wait(waits::PollFlag);
            steps.resumePolling();
        },
        {});
}

void PageChange::enterTerminalPage()
{
    ActionRunner::Options options;
    options.resumeWhenDone = false; // the terminal keeps polling paused while it is shown
    // The keys typed from now on go to the terminal; they queue behind this page change.
    m_form.Memo1->setFocus();
    m_actions.run(
        [](ActionSteps &steps) {
            leaveAndEnterSmartMode(steps);
            steps.wait(waits::PollFlag);
        },
        {}, options);
}

void PageChange::enterCalibrationPage()
{
    const int generation = m_generation();
    // What the window shows of the page is set now; the job only talks to the unit. The
    // temperature is the one on screen at the click.
    bool jumperWarning = false;
    if (generation == 2) {
        jumperWarning = needsJumperWarning(m_form.Frame1->LE18->text());
        m_form.Frame2->LE15->setEnabled(false);
        m_form.Frame2->LE15->hide();
    } else if (generation == 3) {
        m_form.Frame2->LE15->show();
        m_form.Frame2->LE15->setEnabled(true);
    }
    m_actions.run(
        [this, generation, jumperWarning](ActionSteps &steps) {
            // All it reads is dropped unread at its end: with a server on, the alerts the unit
            // sends meanwhile are taken as they come, not 2 s later.
            leaveAndEnterSmartMode(steps, &ActionSteps::waitTakingAlerts);
            if (jumperWarning) {
                // Polling stays paused until the box is closed.
                steps.ask([this](std::function<void(int)> answer) {
                    ui::openWarning(m_form.Page->window(), QString::fromUtf8(kJumperWarning),
                                    [answer] { answer(0); });
                });
            } else if (generation == 3) {
                steps.sendText("1");
                steps.waitTakingAlerts(waits::ProgrammingKey);
                steps.sendText("1");
                steps.waitTakingAlerts(waits::Probe);
            }
            // Whatever the unit said meanwhile is dropped unread (its alerts reach a server's view).
            steps.dropUnread(steps.readPending());
            steps.resumePolling();
        },
        {});
}

} // namespace kestrel
