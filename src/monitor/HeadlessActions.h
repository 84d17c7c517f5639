#pragma once

#include "monitor/RemoteService.h"
#include "monitor/UserAction.h"

namespace kestrel {

class TSThread;

// The service's side of the actions asked for over the network, without a window: the unit's
// tests, its turning-off commands and its settings run as the window runs them (the same bodies,
// the same bytes), one at a time. The calibration is the window's alone: it needs someone to
// watch it and to cancel it, so it is not offered here.
class HeadlessActions : public RemoteExecutor
{
public:
    HeadlessActions(ActionServices services, TSThread &poller);

    std::optional<QString> remoteRefusal(const RemoteRequest &request) override;
    bool runsCalibration() const override { return false; }
    void startRemote(const RemoteRequest &request, std::function<void(bool confirmed)> done) override;

    bool busy() const { return m_busy; }

private:
    ActionRunner::Body settingBody(const RemoteRequest &request, std::shared_ptr<std::atomic<bool>> reached);

    ActionRunner m_actions;
    TSThread &m_poller;
    bool m_busy = false; // an action runs (owner's thread)
};

} // namespace kestrel
