#pragma once

#include "commands/RemoteService.h"
#include "monitor/UserAction.h"

namespace kestrel {

class ReplyRules;
class TSThread;
class UnitState;

// The service's side of the actions asked for over the network, without a window: the unit's
// tests, its calibration, its turning-off commands and its settings run as the window runs them
// (the same bodies, the same bytes), one at a time, and only when the window's buttons would
// (actionRefusal). A command succeeds when the unit confirmed it; the calibration runs from the
// unit's "OK" to its start on, until the unit's own end ("$", seen by the monitor) or a stop.
// A setting's value read back from the unit is the model's at once.
class HeadlessActions : public RemoteExecutor
{
public:
    HeadlessActions(ActionServices services, TSThread &poller, ReplyRules &rules, const UnitState &unit);

    std::optional<QString> remoteRefusal(const RemoteRequest &request) override;
    void startRemote(const RemoteRequest &request, std::function<void(bool confirmed)> done) override;

    bool busy() const { return m_busy; }

private:
    ActionRunner::Body settingBody(const RemoteRequest &request, std::shared_ptr<std::atomic<bool>> reached);
    ActionRunner::Body stopBody(std::shared_ptr<std::atomic<bool>> confirmed,
                                std::shared_ptr<std::atomic<bool>> ended);

    ActionRunner m_actions;
    TSThread &m_poller;
    ReplyRules &m_rules;
    const UnitState &m_unit;
    bool m_busy = false; // an action runs (owner's thread)
};

} // namespace kestrel
