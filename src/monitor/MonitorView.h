#pragma once

#include "protocol/SearchView.h"

#include <QString>

namespace kestrel {

// What the monitor shows through whoever runs it: the window, or standard output without one.
// The search's calls (SearchView) come on the link thread as before; the rest on the thread
// the monitor lives on (the GUI thread of the window).
class MonitorView : public SearchView
{
public:
    // A finished message line (time + text), already written to report.txt.
    virtual void showMessage(const QString &line) = 0;
    // A polled reply of `command` has been taken into the unit model: draw it.
    virtual void drawPolledReply(char command) { (void)command; }

    // The tray's choice of reading (1 mains voltage, 2 temperature, 3 battery voltage; 0 none)
    // and its figure.
    virtual int trayValue() const { return 0; }
    virtual void setTrayText(const QString &text) { (void)text; }
    // The date moved on while polling.
    virtual void dayChanged() {}
    // While calibrating, once per reply.
    virtual void calibrationTick() {}
    // The unit ended its calibration.
    virtual void calibrationEnded() {}
    // A search found no unit; the next one starts when the monitor's start timer fires.
    virtual void searchFailed() {}
};

} // namespace kestrel
