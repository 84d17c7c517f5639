#include "protocol/LinkWatch.h"

#include "common/Clock.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "protocol/ModelTable.h"
#include "protocol/PollLoop.h"
#include "protocol/PortSearch.h"
#include "sim/SimulatedUps.h"
#include "support/RecordingSearchView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

using SteadyClock = std::chrono::steady_clock;

// A unit behind a symbolic link, as /dev/serial/by-id/... names an adapter: a pulled cable
// stops the unit (its pty goes away), a returning one gets a new pty and the link is pointed
// at it. The search finds it on COM1; the watch is wired as in the program.
class LinkWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ups = std::make_unique<sim::SimulatedUps>(unitOptions(firstV()));
        ASSERT_TRUE(ups->start());
        ASSERT_TRUE(QFile::link(ups->devicePath(), linkPath()));
        auto map = std::make_shared<PortMap>();
        map->setDevicePath(0, linkPath());
        map->setDevicePath(1, dir.filePath(QStringLiteral("no-such-port")));
        search = std::make_unique<PortSearch>(link, poller, view, map);
        watch =
            std::make_unique<LinkWatch>(link, poller, view, clock, QLocale::c(), [this](const QString &line) {
                std::lock_guard lock(mutex);
                messages << line;
            });
        search->setLinkWatch(watch.get());
        poller.setHandOff([this](char, int, const QByteArray &) { poller.replyShown(); });
        link.start();
        link.post([this] { search->createPorts(); });
        std::promise<bool> found;
        link.post([&] { found.set_value(search->run(true)); });
        ASSERT_TRUE(found.get_future().get());
    }

    void TearDown() override
    {
        link.shutdown([this] { search->destroyPorts(); }, 5s);
    }

    // The reply to "V" of the unit found at start.
    virtual QByteArray firstV() const { return "GWD"; }

    static sim::SimOptions unitOptions(QByteArray v)
    {
        sim::SimOptions options;
        options.vReply = std::move(v);
        options.replyDelayMs = 2;
        return options;
    }

    QString linkPath() const { return dir.filePath(QStringLiteral("ups")); }

    // As udev does for an unplugged adapter, the name goes with the device. (Left in place it
    // would point at a freed /dev/pts number, which another program's pty may take.)
    void pull()
    {
        ups->pullCable();
        QFile::remove(linkPath());
    }

    void plugBack()
    {
        ASSERT_TRUE(ups->start());
        QFile::remove(linkPath());
        ASSERT_TRUE(QFile::link(ups->devicePath(), linkPath()));
    }

    // True once this process holds the returned device open (ours beside the simulator's
    // own descriptor): the watch has reopened it and is in its open pause.
    bool waitUntilReopened(std::chrono::milliseconds timeout)
    {
        const QString device = ups->devicePath();
        const auto deadline = SteadyClock::now() + timeout;
        for (;;) {
            int count = 0;
            QDir fds(QStringLiteral("/proc/self/fd"));
            for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
                count += fd.symLinkTarget() == device ? 1 : 0;
            if (count >= 2)
                return true;
            if (SteadyClock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
    }

    QStringList messagesNow()
    {
        std::lock_guard lock(mutex);
        return messages;
    }

    bool waitForMessages(int count, std::chrono::milliseconds timeout)
    {
        const auto deadline = SteadyClock::now() + timeout;
        while (messagesNow().size() < count) {
            if (SteadyClock::now() > deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    void onLink(std::function<void()> fn)
    {
        std::promise<void> done;
        link.post([&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }

    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(12, 0))};
    LinkThread link;
    TSThread poller{link, clock, QLocale::c()};
    RecordingSearchView view;
    std::unique_ptr<sim::SimulatedUps> ups;
    std::unique_ptr<PortSearch> search;
    std::unique_ptr<LinkWatch> watch;
    std::mutex mutex; // guards messages
    QStringList messages;
};

const QString kLoss = QStringLiteral("12:00:00 связь с UPS потеряна (%1)");
const QString kReturn = QStringLiteral("12:00:00 связь с UPS восстановлена");

TEST_F(LinkWatchTest, ACablePulledWhilePollingIsReportedOnceAndPollingResumesAtTheFirstCommand)
{
    ASSERT_TRUE(ups->waitForReceived(static_cast<int>(ups->received().size()) + 3, 5000)) << "polling runs";
    pull();
    ASSERT_TRUE(waitForMessages(1, 3s));
    EXPECT_EQ(messagesNow(), QStringList{kLoss.arg(linkPath())});

    std::this_thread::sleep_for(1s);
    const qsizetype before = ups->received().size();
    plugBack();
    const auto returned = SteadyClock::now();
    ASSERT_TRUE(waitForMessages(2, 6s)) << "the device came back and answers";
    const auto found = SteadyClock::now() - returned;
    EXPECT_EQ(messagesNow(), (QStringList{kLoss.arg(linkPath()), kReturn}));
    // Tried every 3 s; then the 1 s open pause and the identification.
    EXPECT_LT(found, 3s + 1s + 1s);

    // Identified again ("Y", "V", the model name of a third-generation unit), then the cycle
    // from its first command.
    const QByteArray expected = QByteArray("YV\x01") + QByteArray(kPollList).left(3);
    ASSERT_TRUE(ups->waitForReceived(static_cast<int>(before + expected.size()), 5000));
    EXPECT_EQ(ups->received().mid(before, expected.size()), expected);
    EXPECT_FALSE(watch->lost());
}

TEST_F(LinkWatchTest, ACablePulledForLongWhilePausedFloodsNothingAndThePauseStays)
{
    onLink([this] { poller.PausePolling(); });
    pull();
    ASSERT_TRUE(waitForMessages(1, 3s)) << "the port's timer sees the hang-up while nothing polls";

    std::this_thread::sleep_for(10s);
    EXPECT_EQ(messagesNow().size(), 1) << "the retries go on without a message each";
    const qsizetype before = ups->received().size();
    plugBack();
    ASSERT_TRUE(waitForMessages(2, 6s)) << "retries went on for the whole 10 s";
    EXPECT_EQ(messagesNow().last(), kReturn);

    std::this_thread::sleep_for(1s);
    EXPECT_EQ(ups->received().mid(before), QByteArray("YV\x01"))
        << "identified again, but the user's pause holds";
    EXPECT_EQ(poller.Polling, 0);
}

TEST_F(LinkWatchTest, AnActionWritingToALostPortFailsAsAFailedWrite)
{
    onLink([this] { poller.PausePolling(); });
    pull();
    ASSERT_TRUE(waitForMessages(1, 3s));
    std::promise<int> error;
    link.post([&] {
        try {
            search->hPort()->SendText("T");
            error.set_value(0);
        } catch (const ComportError &e) {
            error.set_value(e.HelpContext());
        }
    });
    EXPECT_EQ(error.get_future().get(), 102);
}

TEST_F(LinkWatchTest, AnAdapterPulledAgainInItsOpenPauseIsOneLossAndOneReturn)
{
    pull();
    ASSERT_TRUE(waitForMessages(1, 3s));
    plugBack();
    ASSERT_TRUE(waitUntilReopened(5s));
    pull(); // the open pause lasts 1 s: the probe after it meets a gone device
    std::this_thread::sleep_for(1500ms);
    plugBack();
    ASSERT_TRUE(waitForMessages(2, 8s));
    EXPECT_EQ(messagesNow(), (QStringList{kLoss.arg(linkPath()), kReturn}))
        << "one of each, however it flaps";
}

TEST_F(LinkWatchTest, ADeviceBackWithoutItsUnitIsNotAReturnUntilTheUnitAnswers)
{
    pull();
    ASSERT_TRUE(waitForMessages(1, 3s));
    const int before = static_cast<int>(ups->received().size());
    ups->setFault(sim::Fault::Silent); // the adapter is back, the unit behind it says nothing
    plugBack();
    ASSERT_TRUE(ups->waitForReceived(before + 2, 10000)) << "two retries, each a \"Y\"";
    EXPECT_EQ(ups->received().mid(before), QByteArray("YY"));
    EXPECT_EQ(messagesNow(), QStringList{kLoss.arg(linkPath())}) << "a silent device is not the unit";

    ups->setFault(sim::Fault::None);
    ASSERT_TRUE(waitForMessages(2, 6s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(messagesNow(), (QStringList{kLoss.arg(linkPath()), kReturn}));
}

class LinkWatchFromGen2 : public LinkWatchTest
{
protected:
    QByteArray firstV() const override { return "HQ"; }
};

TEST_F(LinkWatchFromGen2, AThirdGenerationUnitReturningInItsPlaceGetsItsOwnPollList)
{
    QByteArray commands;
    onLink([&] { commands = poller.Commands; });
    ASSERT_EQ(commands, QByteArray(kPollListGen2));
    pull();
    ASSERT_TRUE(waitForMessages(1, 3s));
    ups = std::make_unique<sim::SimulatedUps>(unitOptions("GWD"));
    plugBack();
    ASSERT_TRUE(waitForMessages(2, 6s));
    int generation = 0;
    onLink([&] {
        commands = poller.Commands;
        generation = watch->generation();
    });
    EXPECT_EQ(commands, QByteArray(kPollList)) << "register 4 is polled again";
    EXPECT_EQ(generation, 3);
    EXPECT_EQ(view.get(view.generation), 3);
    EXPECT_EQ(view.get(view.warnings), 0);
}

} // namespace
