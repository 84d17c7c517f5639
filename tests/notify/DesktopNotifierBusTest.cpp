// The notifier against a fake notification service on a private session bus. ctest runs these
// inside dbus-run-session (the test notify_private_session_bus); run alone they skip, so they
// never pop up anything on a developer's desktop.

#include "notify/DesktopNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace kestrel;

namespace {

// An upper limit for a slow machine; a wait ends as soon as its condition holds.
constexpr int kWaitMs = 10'000;

// The arguments of one Notify call, without the list of actions. The fields follow the order of
// the arguments, because Notify fills the struct by position.
struct Call
{
    QString app;
    uint replacesId;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
    int timeout;
};

// org.freedesktop.Notifications as a desktop provides it: records every Notify call.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Filled while the test runs the event loop, on the same thread that reads it, so no lock is
    // needed.
    std::vector<Call> calls;

public slots:
    // Qt derives the D-Bus signature from these parameter types, so changing one of them would
    // keep the notifier's calls from finding the slot. The returned id is the new number of calls
    // and so starts at 1; 0 is what a caller passes as replacesId when it replaces nothing.
    uint Notify(const QString &app, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &hints, int timeout)
    {
        calls.push_back({app, replacesId, icon, summary, body, hints, timeout});
        return static_cast<uint>(calls.size());
    }
};

// Runs the event loop while waiting, since neither the calls to the fake service nor the replies
// to the notifier are delivered without it. The condition is tested once more at the end, so a
// call that arrives in the last round still counts.
bool waitUntil(const std::function<bool()> &done, int ms = kWaitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Runs the event loop for the full time whatever happens. Used before checking that nothing more
// came, so that an unwanted call or message has time to show up.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class DesktopNotifierBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ordinary desktop session has a bus address too, so the address alone does not show
        // that the bus is private; the other variable has to be set as well.
        if (qEnvironmentVariableIsEmpty("KESTREL_PRIVATE_BUS") ||
            qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a private session bus: ctest runs these as notify_private_session_bus "
                            "(dbus-run-session)";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        unit.update([](UnitSnapshot &u) {
            u.link = LinkPhase::Connected;
            u.portName = QStringLiteral("COM2");
            u.model = QStringLiteral("Smart-UPS 1000");
        });
    }

    void TearDown() override
    {
        // Runs after a skipped test too, hence the flag. The named connection outlives the
        // fixture, so the service name must be given back here, or the test that expects no
        // service would find one.
        if (serviceUp) {
            serviceBus().unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            serviceBus().unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        }
    }

    // The service sits on a connection of its own, as a notification daemon would.
    static QDBusConnection serviceBus()
    {
        // Qt keeps connections by name: the first call opens this one and later calls get the same
        // one back, which is how TearDown can undo what startService registered.
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("fake-notifications"));
    }

    void startService()
    {
        QDBusConnection bus = serviceBus();
        ASSERT_TRUE(bus.isConnected());
        // The object comes before the name, so that whoever sees the name appear can already call
        // Notify on it.
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        serviceUp = true;
    }

    void alert(char c)
    {
        // An alert is a counter going up by one, so the same character can be raised again without
        // being cleared first.
        unit.update([c](UnitSnapshot &u) { u.alerts[c] += 1; });
    }

    UnitState unit;
    // Moved by hand, so the minute during which a repeated alert is held back passes without real
    // waiting.
    ManualClock clock{QDateTime(QDate(2026, 3, 2), QTime(12, 0))};
    FakeNotifications service;
    bool serviceUp = false;
    QStringList messages;
};

} // namespace

TEST_F(DesktopNotifierBus, NotifyCallsCarryTextsIconAndUrgency)
{
    startService();
    DesktopNotifier notifier(unit, clock, [this](const QString &m) { messages << m; });

    alert('!');
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 1; }));
    // A reference into the vector, which a later Notify may reallocate; it is read only before the
    // next alert is raised.
    const Call &lost = service.calls[0];
    EXPECT_EQ(lost.app, QStringLiteral("Kestrel"));
    EXPECT_EQ(lost.icon, QStringLiteral("org.example.kestrel"));
    EXPECT_EQ(lost.replacesId, 0u);
    EXPECT_EQ(lost.summary, QStringLiteral("Сбой сети — ИБП Smart-UPS 1000 (COM2)"));
    EXPECT_EQ(lost.body, QStringLiteral("Сбой сети: ИБП работает от батареи."));
    EXPECT_EQ(lost.hints.value(QStringLiteral("urgency")).toInt(), 2);
    // The notification specification wants urgency as a byte. toInt() would accept other integer
    // types as well, so the type is checked separately.
    EXPECT_EQ(lost.hints.value(QStringLiteral("urgency")).metaType(), QMetaType::fromType<uchar>());
    EXPECT_EQ(lost.timeout, -1);

    // Within the minute: a second mains lost is not shown; the mains back is, with its duration.
    clock.advanceSeconds(42);
    // The duration runs from the first mains lost, 42 s earlier. If this repeat restarted it, the
    // text below would say 0 s.
    alert('!');
    alert('$');
    // Calls from one connection arrive in order: once the mains back is here, a call for the
    // second mains lost would have come before it.
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() >= 2; }));
    // The wait accepts two or more calls; only after this pause does the exact count show that no
    // third one follows.
    settle(100);
    ASSERT_EQ(service.calls.size(), 2u);
    EXPECT_EQ(service.calls[1].summary, QStringLiteral("Сеть восстановлена — ИБП Smart-UPS 1000 (COM2)"));
    EXPECT_EQ(service.calls[1].body, QStringLiteral("Сеть восстановлена: ИБП работал от батареи 42 с."));
    EXPECT_EQ(service.calls[1].hints.value(QStringLiteral("urgency")).toInt(), 1);

    // Switched off: nothing; switched on again: the next event is shown.
    notifier.setEnabled(false);
    // An event raised while switched off is dropped, not kept for later: the third call below is
    // the one for '?'.
    alert('#');
    notifier.setEnabled(true);
    alert('?');
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() >= 3; }));
    settle(100);
    ASSERT_EQ(service.calls.size(), 3u);
    EXPECT_EQ(service.calls[2].summary, QStringLiteral("Аварийное состояние — ИБП Smart-UPS 1000 (COM2)"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(DesktopNotifierBus, NoServiceBreaksNothingAndIsLoggedOnce)
{
    DesktopNotifier notifier(unit, clock, [this](const QString &m) { messages << m; });
    // Four different characters, so none is held back as a repeat within the minute.
    for (const char c : {'!', '%', '#', '?'})
        alert(c);
    ASSERT_TRUE(waitUntil([&] { return !messages.isEmpty(); }));
    EXPECT_TRUE(messages.front().startsWith(QStringLiteral("Уведомления на рабочем столе недоступны: ")))
        << messages.front().toStdString();
    // Counts the calls made, not the ones that arrived: all four failed, yet they count, and they
    // share one message.
    EXPECT_EQ(notifier.sentCount(), 4);

    // A notification service that starts later gets the next events; the failures before it
    // were logged once in all.
    startService();
    // 61 s takes the clock past the minute that began with the first '!', so this one is not held
    // back as a repeat.
    clock.advanceSeconds(61);
    alert('!');
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 1; }));
    settle(200);
    EXPECT_EQ(messages.size(), 1) << messages.join(QLatin1Char('\n')).toStdString();
}

// Outside the fixture because it needs no bus at all, so it also runs where the tests above skip.
TEST(DesktopNotifier, NoSessionBusIsLoggedOnce)
{
    UnitState unit;
    unit.update([](UnitSnapshot &u) { u.link = LinkPhase::Connected; });
    ManualClock clock(QDateTime(QDate(2026, 3, 2), QTime(12, 0)));
    QStringList messages;
    // Nothing listens at this path, which gives a connection object that is not connected. It is
    // handed to the notifier in place of the one it would use by default.
    const QDBusConnection nowhere = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/kestrel-test-bus"), QStringLiteral("nowhere"));
    ASSERT_FALSE(nowhere.isConnected());
    DesktopNotifier notifier(
        unit, clock, [&](const QString &m) { messages << m; }, nowhere);
    for (const char c : {'!', '%', '$'})
        unit.update([c](UnitSnapshot &u) { u.alerts[c] += 1; });
    // Without a connection no call is attempted, so the count stays at 0, unlike the 4 of the test
    // without a service. The message is there at once, with no event loop run.
    EXPECT_EQ(notifier.sentCount(), 0);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.front(), QStringLiteral("Уведомления на рабочем столе недоступны: нет сеанса D-Bus"));
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

#include "DesktopNotifierBusTest.moc"
