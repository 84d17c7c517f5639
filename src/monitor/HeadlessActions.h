#pragma once

#include "monitor/RemoteService.h"
#include "monitor/UserAction.h"

namespace kestrel {

class TSThread;

// The service's side of the actions asked for over the network, without a window: the unit's
// tests, its calibration, its turning-off commands and its settings run as the window runs them
// (the same bodies, the same bytes), one at a time. While the unit calibrates, only the
// calibration's stop is taken; the unit's own end of it ("$") is seen by the monitor.
class HeadlessActions : public RemoteExecutor
{
public:
    HeadlessActions(ActionServices services, TSThread &poller);

    std::optional<QString> remoteRefusal(const RemoteRequest &request) override;
    void startRemote(const RemoteRequest &request, std::function<void(bool confirmed)> done) override;

    bool busy() const { return m_busy; }

private:
    ActionRunner::Body settingBody(const RemoteRequest &request, std::shared_ptr<std::atomic<bool>> reached);

    ActionRunner m_actions;
    TSThread &m_poller;
    bool m_busy = false; // an action runs (owner's thread)
};

} // namespace kestrel
