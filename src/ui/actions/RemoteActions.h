#pragma once

#include "commands/RemoteService.h"
#include "ui/edit/RemoteSetting.h"

namespace kestrel {

class ActionRunner;
class CalibrationActions;
class EditSession;
class StatusTests;
class TSThread;
class UnitState;
struct UnitCommand;
namespace ui {
struct Form1Layout;
}

// The window's side of the actions asked for over the network: each runs as the click on its
// button would, so the window shows it as its own (pages out of reach, the cancel panel) and
// the unit gets the same bytes. One action at a time, whoever asks: a request that meets an
// action under way, an open panel or an open box is refused. Whether a command may start is
// decided by actionRefusal, for the buttons' clicks (their gate) and the network alike. A setting goes
// through the calibration page's edit panels (RemoteSetting). The turning-off commands have no button: they
// run as the tests do, with the pages out of reach while they last.
class RemoteActions : public RemoteExecutor
{
public:
    RemoteActions(ui::Form1Layout &form, TSThread &poller, const UnitState &unit, ActionRunner &actions,
                  StatusTests &tests, CalibrationActions &calibration, EditSession &edit);

    std::optional<QString> remoteRefusal(const RemoteRequest &request) override;
    void startRemote(const RemoteRequest &request, std::function<void(bool confirmed)> done) override;

private:
    void runPowerCommand(const QByteArray &command, std::function<void(bool)> done);
    // The one decision, with the window's state and the unit's last readings.
    std::optional<QString> gate(const UnitCommand &command) const;

    ui::Form1Layout &m_form;
    TSThread &m_poller;
    const UnitState &m_unit;
    ActionRunner &m_actions;
    StatusTests &m_tests;
    CalibrationActions &m_calibration;
    EditSession &m_edit;
    RemoteSetting m_setting;
};

} // namespace kestrel
