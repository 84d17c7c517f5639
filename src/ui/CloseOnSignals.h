#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

namespace kestrel::ui {

// SIGTERM, SIGINT and SIGHUP close the window the normal way, so they save and say goodbye to the UPS
// like the title-bar close. The handler only writes a byte to a socket pair; the GUI thread
// reads it through a QSocketNotifier.
class CloseOnSignals : public QObject
{
    Q_OBJECT

public:
    explicit CloseOnSignals(QWidget *window);
    ~CloseOnSignals() override;

private:
    QWidget *m_window;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace kestrel::ui
