#pragma once

#include "common/Clock.h"
#include "common/ThreadHandOver.h"
#include "notify/NoticePlanner.h"
#include "unit/UnitState.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

namespace kestrel {

// Shows the unit's events as desktop notifications through the org.freedesktop.Notifications
// service of the session bus. It watches the unit model, lets NoticePlanner decide, and sends
// each notification without waiting for the answer. With no notification service (or no
// session bus) nothing breaks; `message` gets one line about it, once.
// Lives on the thread that writes the unit model (the GUI thread of the window).
class DesktopNotifier : public QObject
{
public:
    static constexpr const char *kAppName = "Kestrel";
    static constexpr const char *kIcon = "org.example.kestrel"; // the installed icon's name

    DesktopNotifier(UnitState &unit, const Clock &clock, std::function<void(const QString &)> message,
                    QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~DesktopNotifier() override;

    // On by default. While off, events are still followed (so "mains back" knows how long the
    // unit ran on battery) but nothing is shown.
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }

    // A notification of Kestrel's own rather than of the unit's events (the battery passport's
    // forecast): sent like the others while notifications are on.
    void announce(const QString &summary, const QString &body, int urgency = 1);

    // Notifications sent so far (calls made, whatever the service answered).
    int sentCount() const { return m_sent; }

private:
    void changed(const UnitSnapshotPtr &next);
    void send(const Notice &notice);
    void unavailable(const QString &why);

    UnitState &m_unit;
    NoticePlanner m_planner;
    std::function<void(const QString &)> m_message;
    QDBusConnection m_bus;
    UnitSnapshotPtr m_previous;
    ThreadHandOver m_toHere; // the model's snapshots, to this object's thread
    int m_subscription = 0;
    bool m_enabled = true;
    bool m_reported = false;
    int m_sent = 0;
};

} // namespace kestrel
