#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace kestrel {

// SIGTERM, SIGINT and SIGHUP close the program the normal way (the window's close, or the
// monitor's without one), so they save and say goodbye to the UPS like the title-bar close.
// The handler only writes a byte to a socket pair; the main thread reads it through a
// QSocketNotifier and calls `close`.
class CloseOnSignals : public QObject
{
    Q_OBJECT

public:
    CloseOnSignals(QObject *parent, std::function<void()> close);
    ~CloseOnSignals() override;

private:
    std::function<void()> m_close;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace kestrel
