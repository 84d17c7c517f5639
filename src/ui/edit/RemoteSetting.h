#pragma once

#include "commands/RemoteService.h"

#include <functional>

namespace kestrel {

class EditSession;
class TSThread;

// A setting asked for over the network, made through the calibration page's own edit panels:
// a text as the text-entry panel `Pizm1` writes it (the query, "-", then the characters, paced),
// a choice as the step panel `PIzm2` steps it ("+" and the read-back, one at a time) until the
// unit reads the value asked for, or it has been round its whole list once. The panel shows
// the value while it goes on and takes no input; the pages are out of reach as for any edit.
class RemoteSetting
{
public:
    RemoteSetting(EditSession &session, const TSThread &poller);

    // GUI thread, with the edit session idle. `done` is called once on the GUI thread: true
    // when the unit reads the value asked for (a text: when every character went out).
    void start(const RemoteRequest &request, std::function<void(bool reached)> done);

private:
    void writeText(const RemoteRequest &request, std::function<void(bool)> done);
    void stepChoice(const RemoteRequest &request, std::function<void(bool)> done);

    EditSession &m_session;
    const TSThread &m_poller;
};

} // namespace kestrel
