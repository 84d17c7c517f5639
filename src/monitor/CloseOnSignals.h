#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace kestrel {

// From the moment it runs (first thing in main(), before any file is read), SIGTERM, SIGINT and
// SIGHUP are caught: the handler only writes the signal's number to a socket pair, where it
// waits until a CloseOnSignals reads it. So a signal that comes during the start (the journal's
// replay, the first day file) is not lost and does not kill the program unsaved: the close
// follows as soon as the event loop runs. Calling it again does nothing.
void catchCloseSignals();

// Reads the caught signals on the thread it lives on. SIGTERM and SIGINT close the program the
// normal way (the window's close, or the monitor's without one), so they save and say goodbye
// to the UPS like the title-bar close. SIGHUP calls `reload` when there is one (the service
// re-reads its settings); otherwise it closes too (the terminal the window came from went away).
class CloseOnSignals : public QObject
{
    Q_OBJECT

public:
    CloseOnSignals(QObject *parent, std::function<void()> close, std::function<void()> reload = {});
    ~CloseOnSignals() override;

private:
    std::function<void()> m_close;
    std::function<void()> m_reload;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace kestrel
