/*
 * Turns each newer model snapshot into at most one D-Bus Notify call. A snapshot goes through
 * changed(), which pairs it with the one kept in m_previous, then through the planner to send();
 * announce() enters at send() directly. Failures from a closed bus or from the service's late
 * reply meet in unavailable(). The planner relies on m_previous moving forward without gaps, so
 * that step is not tied to the enabled switch.
 */
#include "notify/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QThread>
#include <QVariantMap>

namespace kestrel {

// m_previous is filled before subscribing, so the first snapshot delivered is compared with the
// state at construction and events that happened earlier are not announced.
DesktopNotifier::DesktopNotifier(UnitState &unit, const Clock &clock,
                                 std::function<void(const QString &)> message, QDBusConnection bus,
                                 QObject *parent)
    : QObject(parent), m_unit(unit), m_planner(clock), m_message(std::move(message)), m_bus(std::move(bus)),
      m_previous(unit.snapshot())
{
    // Listeners run on the model's writer thread; the step runs on this object's thread.
    // A listener called on this object's thread steps at once, as the model changes.
    m_subscription = m_unit.subscribe([this](const UnitSnapshotPtr &next) {
        if (QThread::currentThread() == thread())
            changed(next);
        else
            m_toHere.post([this, next] { changed(next); });
    });
}

DesktopNotifier::~DesktopNotifier()
{
    // The listener captures `this`, so the subscription must not outlive the object.
    m_unit.unsubscribe(m_subscription);
}

void DesktopNotifier::changed(const UnitSnapshotPtr &next)
{
    // A posted snapshot can arrive after a newer one that was handled directly. With 7 already
    // kept, a late 6 or a second 7 is dropped; comparing backwards would give false events.
    if (next->sequence <= m_previous->sequence)
        return;
    const UnitSnapshotPtr before = std::exchange(m_previous, next);
    const std::optional<Notice> notice = m_planner.step(*before, *next);
    if (notice && m_enabled)
        send(*notice);
}

void DesktopNotifier::announce(const QString &summary, const QString &body, int urgency)
{
    if (!m_enabled)
        return;
    Notice notice;
    notice.summary = summary;
    notice.body = body;
    notice.urgency = urgency;
    send(notice);
}

void DesktopNotifier::send(const Notice &notice)
{
    if (!m_bus.isConnected()) {
        unavailable(QStringLiteral("нет сеанса D-Bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notice.urgency)));
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kIcon));
    hints.insert(QStringLiteral("category"), QStringLiteral("device"));
    // The service checks argument types: 0u must stay unsigned (replace no earlier notification)
    // and -1 signed (the service picks the display time). The urgency hint has to be a byte.
    call << QString::fromLatin1(kAppName) << 0u << QString::fromLatin1(kIcon) << notice.summary << notice.body
         << QStringList() << hints << -1;
    ++m_sent;
    // As a child of this object, the watcher goes with it if the reply is still pending, so the
    // lambda cannot run on a destroyed notifier.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        if (w->isError())
            unavailable(w->error().message());
        // Deleted later because the watcher is still emitting its signal here.
        w->deleteLater();
    });
}

void DesktopNotifier::unavailable(const QString &why)
{
    if (m_reported)
        return;
    m_reported = true;
    if (m_message)
        m_message(QStringLiteral("Уведомления на рабочем столе недоступны: %1").arg(why));
}

} // namespace kestrel
