/*
 * Runs the port search, and the model detection it uses, against two simulated units on pseudo
 * serial devices, and checks what reaches each unit and what the view is told. A test sets up the
 * units and the port map, posts the search to the link thread as a first run or a retry, and waits
 * for its result. Replies return through the poll loop's hand-off, which is answered at once so
 * the first pass can go on. The test then compares the bytes each unit logged with the labels,
 * boxes and notes the view recorded. The detection table at the end calls the detection directly,
 * on the test's own thread.
 */
#include "protocol/PortSearch.h"

#include "common/Clock.h"
#include "link/ComportDriverThread.h"
#include "link/LinkThread.h"
#include "protocol/CommandExchange.h"
#include "protocol/ModelDetect.h"
#include "protocol/ModelTable.h"
#include "protocol/PollLoop.h"
#include "sim/SimulatedUps.h"
#include "support/AsOtherUser.h"
#include "support/PtyPeer.h"
#include "support/RecordingSearchView.h"

#include <QFile>
#include <QTemporaryDir>
#include <future>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// The default V reply, "GWD", makes a third-generation unit: the searches below expect a model
// ending in "III" and the plain poll list. Pass "HQ" for a second-generation one.
sim::SimOptions unit(QByteArray v = "GWD")
{
    sim::SimOptions o;
    o.vReply = std::move(v);
    o.replyDelayMs = 2;
    return o;
}

// Two simulated units on COM1 and COM2, a link thread with the search and the poll loop, and
// the hand-off answered at once so every reply counts as shown.
class PortSearchTest : public ::testing::Test
{
protected:
    // `com1Device`, when given, names COM1's device in place of the first unit's.
    void startUnits(sim::SimOptions one, sim::SimOptions two, bool silentOne, bool silentTwo,
                    const QString &com1Device = {})
    {
        // Returns void because ASSERT_TRUE leaves the enclosing function with a bare return. The
        // units are started before their device paths go into the map.
        com1 = std::make_unique<sim::SimulatedUps>(one);
        com2 = std::make_unique<sim::SimulatedUps>(two);
        ASSERT_TRUE(com1->start());
        ASSERT_TRUE(com2->start());
        if (silentOne)
            com1->setFault(sim::Fault::Silent);
        if (silentTwo)
            com2->setFault(sim::Fault::Silent);
        auto map = std::make_shared<PortMap>();
        map->setDevicePath(0, com1Device.isEmpty() ? com1->devicePath() : com1Device);
        map->setDevicePath(1, com2->devicePath());
        search = std::make_unique<PortSearch>(link, poller, view, map);
        // Runs on the link thread. It records the commands of the first pass and also those of the
        // polling after it, so tests compare only the first 29 entries.
        poller.setHandOff([this](char command, int, const QByteArray &) {
            {
                // Held for the append only; the lock is gone before replyShown() lets the loop go
                // on.
                std::lock_guard lock(shownMutex);
                shown.append(command);
            }
            poller.replyShown();
        });
        link.start();
        // The ports are created on the link thread, which also uses and destroys them. This job is
        // queued ahead of any search a test posts.
        link.post([this] { search->createPorts(); });
    }

    void TearDown() override
    {
        // Must come before the members are destroyed. They go in reverse order, `shown` and its
        // mutex first, while the hand-off can still write to them as long as the link thread
        // polls.
        link.shutdown([this] { search->destroyPorts(); }, 5s);
    }

    // Blocks the test thread until the search on the link thread has ended, which is why the job
    // may capture locals by reference. The search can't stall on the blocked test, since the
    // hand-off is answered on the link thread. Pass true for the first search and false for a
    // retry.
    bool runSearch(bool firstRun)
    {
        std::promise<bool> found;
        link.post([&] { found.set_value(search->run(firstRun)); });
        return found.get_future().get();
    }

    // Returns a copy taken under the lock, because polling goes on after a successful search and
    // keeps appending.
    QByteArray shownCommands()
    {
        std::lock_guard lock(shownMutex);
        return shown;
    }

    ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(12, 0))};
    LinkThread link;
    // Holds references to the link and the clock, so both are declared before it; `search` in turn
    // is built on the link, the poller and the view and comes after them.
    TSThread poller{link, clock, QLocale::c()};
    RecordingSearchView view;
    std::unique_ptr<sim::SimulatedUps> com1, com2;
    std::unique_ptr<PortSearch> search;
    std::mutex shownMutex; // guards shown
    QByteArray shown;
};

} // namespace

TEST_F(PortSearchTest, FindsTheUpsOnCom1AndMakesTheFirstPass)
{
    startUnits(unit(), unit(), false, false);
    ASSERT_TRUE(runSearch(true));
    const QStringList labels = view.get(view.labels);
    // Guards the fixed indexes below: a shorter list would be read past its end.
    ASSERT_GE(labels.size(), 3);
    EXPECT_EQ(labels[0], QStringLiteral("Инициализация портов"));
    EXPECT_EQ(labels[1], QStringLiteral("Опрос COM1..."));
    EXPECT_EQ(labels.last(), QStringLiteral("Найден UPS SMART-UPS 700III поколения. Идет опрос..."));
    EXPECT_EQ(view.get(view.bar), 30) << "i + 1 for the last step; the bar itself stops at its maximum";
    EXPECT_TRUE(view.get(view.busyBoxes).isEmpty());
    EXPECT_EQ(view.get(view.statusTexts), QStringList{QStringLiteral("SMART-UPS 700III поколения на COM1")});
    EXPECT_TRUE(view.get(view.working));
    // The first pass: 29 exchanges in poll-list order, the last one the NUL command.
    EXPECT_EQ(shownCommands().left(29), QByteArray(kPollList) + QByteArray(1, '\0'));
    const QByteArray sent = com1->received();
    // The probe "Y", the detection's "V" and code 1, then the 28 poll commands and the NUL: 3 + 28
    // + 1 = 32 bytes. The NUL belongs to the first pass only; the loop that follows wraps before
    // it.
    EXPECT_TRUE(sent.startsWith(QByteArray("YV\x01") + kPollList + QByteArray(1, '\0')))
        << sent.toStdString();
    EXPECT_TRUE(com2->received().isEmpty()) << "COM2 is never probed when COM1 answers";
    // Polling follows, from the first command.
    EXPECT_TRUE(com1->waitForReceived(static_cast<int>(sent.size()) + 2, 5000));
}

TEST_F(PortSearchTest, FindsTheUpsOnCom2AfterASilentCom1)
{
    // A name unlike the first unit's, so the model fields show which unit was asked.
    auto two = unit("GWD");
    two.modelName = "SMART-UPS 1000";
    startUnits(unit(), two, true, false);
    ASSERT_TRUE(runSearch(true));
    const QStringList labels = view.get(view.labels);
    EXPECT_TRUE(labels.contains(QStringLiteral("Опрос COM1...")));
    // Relies on the check above: indexOf gives -1 for a label that is absent, so a missing COM1
    // label would pass this comparison. A missing COM2 label fails it.
    EXPECT_LT(labels.indexOf(QStringLiteral("Опрос COM1...")),
              labels.indexOf(QStringLiteral("Опрос COM2...")));
    // DetectModel writes the model, then the code-1 query on COM2 replaces it.
    EXPECT_EQ(view.get(view.modelFields),
              (QStringList{QStringLiteral("SMART-UPS 1000III"), QStringLiteral("SMART-UPS 1000")}));
    EXPECT_TRUE(view.get(view.statusTexts).last().endsWith(QStringLiteral("COM2")));
    // A silent port costs one probe; the search doesn't repeat it before going on to COM2.
    EXPECT_EQ(com1->received(), QByteArray("Y"));
    EXPECT_TRUE(com2->received().startsWith(QByteArray("YV\x01\x01") + kPollList));
}

TEST_F(PortSearchTest, WithoutAUpsItRetriesWithoutMessageBoxes)
{
    startUnits(unit(), unit(), true, true);
    EXPECT_FALSE(runSearch(true));
    EXPECT_EQ(view.get(view.labels).last(), QStringLiteral("UPS не найден. Ждем 3 сек"));
    EXPECT_FALSE(runSearch(false));
    const QStringList labels = view.get(view.labels);
    // The retry probes both ports again in the same order and ends with the same waiting text.
    EXPECT_EQ(labels.mid(labels.size() - 3),
              (QStringList{QStringLiteral("Опрос COM1..."), QStringLiteral("Опрос COM2..."),
                           QStringLiteral("UPS не найден. Ждем 3 сек")}));
    EXPECT_TRUE(view.get(view.busyBoxes).isEmpty());
    // One "Y" for each port in each run, so two runs leave two bytes.
    EXPECT_EQ(com1->received(), QByteArray("YY"));
    EXPECT_EQ(com2->received(), QByteArray("YY"));
    EXPECT_FALSE(view.get(view.working));
}

TEST_F(PortSearchTest, ABusyCom1IsReportedOnceThenProbedThenCom2IsFound)
{
    startUnits(unit(), unit(), false, false);
    // Another program holds COM1 before the search's components open it.
    auto holderMap = std::make_shared<PortMap>();
    // The holder gets its own map but the same device path, so it competes for the very device
    // that the search knows as COM1.
    holderMap->setDevicePath(0, com1->devicePath());
    TComportDriverThread holder(nullptr, holderMap);
    std::promise<void> held;
    link.post([&] {
        holder.OpenPort();
        held.set_value();
    });
    // The search may be posted only once the holder has the port; otherwise the two would race for
    // it.
    held.get_future().wait();
    ASSERT_EQ(holder.OpenOk(), 1);
    ASSERT_TRUE(runSearch(true));
    EXPECT_EQ(view.get(view.busyBoxes), QStringList{QStringLiteral("COM1")});
    EXPECT_TRUE(view.get(view.statusTexts).last().endsWith(QStringLiteral("COM2")));
    EXPECT_TRUE(com1->received().isEmpty()) << "the busy port's probe never reaches the unit";
    // Busy, not permitted and not available are told to the view separately. A port held by
    // another program must show up as busy alone.
    EXPECT_TRUE(view.get(view.permissionBoxes).isEmpty());
    EXPECT_TRUE(view.get(view.unavailableNotes).isEmpty());
}

// COM1 names a device that is not there (or is no serial device at all): a quiet note, no box,
// and COM2 is searched as usual. A retry adds nothing.
enum class Absent { NoSuchDevice, PlainFile };

// Takes the parameter through WithParamInterface because PortSearchTest already derives from
// ::testing::Test; TestWithParam would add a second such base.
class AbsentCom1 : public PortSearchTest, public ::testing::WithParamInterface<Absent>
{
protected:
    // Destroyed after TearDown, so the plain file in it outlasts the ports.
    QTemporaryDir dir;
};

TEST_P(AbsentCom1, IsNotedQuietlyNotReportedAsBusy)
{
    QString device = QStringLiteral("/dev/kestrel-no-such-tty");
    QString text = QStringLiteral(" порт COM1: устройство /dev/kestrel-no-such-tty не найдено");
    if (GetParam() == Absent::PlainFile) {
        // The name is that of a serial port, so only the file's own nature can give it away.
        device = dir.filePath(QStringLiteral("ttyS0"));
        QFile plain(device);
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        text = QStringLiteral(" порт COM1: %1 не является последовательным портом").arg(device);
    }
    // Both units are silent, so neither run finds anything and each goes through both ports.
    startUnits(unit(), unit(), true, true, device);
    EXPECT_FALSE(runSearch(true));
    EXPECT_FALSE(runSearch(false));
    EXPECT_TRUE(view.get(view.busyBoxes).isEmpty());
    EXPECT_TRUE(view.get(view.permissionBoxes).isEmpty());
    EXPECT_EQ(view.get(view.unavailableNotes), QStringList{QStringLiteral("COM1")}) << "once per run";
    EXPECT_EQ(view.get(view.unavailableTexts), QStringList{text});
    EXPECT_EQ(com2->received(), QByteArray("YY")) << "COM2 is still searched";
}

INSTANTIATE_TEST_SUITE_P(Devices, AbsentCom1, ::testing::Values(Absent::NoSuchDevice, Absent::PlainFile),
                         [](const auto &info) {
                             // gtest builds the test's name from this, and takes only letters,
                             // digits and underscores.
                             return std::string(info.param == Absent::NoSuchDevice ? "NoSuchDevice"
                                                                                   : "PlainFile");
                         });

// A port this user may not open gets its own box naming the device and the group to join, once.
// Runs the search in a child process that has given up root, before any thread exists.
TEST(PortSearchPermission, AnUnpermittedPortGetsItsOwnBoxNamingTheFix)
{
    PtyPeer device;
    ASSERT_TRUE(device.ok());
    const QByteArray node = QFile::encodeName(device.path());
    const bool root = ::geteuid() == 0;
    // Root gives the node to group dialout with mode 0660, which shuts out a child that has
    // dropped root and isn't in the group. An ordinary user can't hand it over, so it takes every
    // permission away, its own included.
    if (root) {
        // Null when the system has no such group; the test then has nothing to hand the node to.
        const group *dialout = ::getgrnam("dialout");
        if (!dialout)
            GTEST_SKIP() << "this machine has no group dialout";
        ASSERT_EQ(::chown(node.constData(), 0, dialout->gr_gid), 0);
        ASSERT_EQ(::chmod(node.constData(), 0660), 0);
    } else {
        ASSERT_EQ(::chmod(node.constData(), 0), 0);
    }
    const QString missing = QStringLiteral("/dev/kestrel-no-such-tty");
    // Everything with a thread is built inside the child. What the view records there stays in the
    // child's memory, so the outcome comes back as the returned bytes and is checked by the
    // parent.
    const ChildRun child = runAsOrdinaryUser([&] {
        ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(12, 0))};
        LinkThread link;
        TSThread poller{link, clock, QLocale::c()};
        RecordingSearchView view;
        auto map = std::make_shared<PortMap>();
        map->setDevicePath(0, device.path());
        // COM2 is missing, so one run shows both outcomes side by side: a box for COM1 and a quiet
        // note for COM2.
        map->setDevicePath(1, missing);
        PortSearch search(link, poller, view, map);
        link.start();
        link.post([&] { search.createPorts(); });
        for (bool firstRun : {true, false}) {
            std::promise<bool> found;
            link.post([&] { found.set_value(search.run(firstRun)); });
            found.get_future().get();
        }
        link.shutdown([&] { search.destroyPorts(); }, 5s);
        // Commas join the entries of one list and "|" parts the four lists. An empty list still
        // leaves an empty field, as in "COM1|text||COM2", so the parent can count on four.
        const QStringList fields{view.get(view.permissionBoxes).join(','),
                                 view.get(view.permissionTexts).join(','), view.get(view.busyBoxes).join(','),
                                 view.get(view.unavailableNotes).join(',')};
        return fields.join('|').toUtf8();
    });
    if (!child.ran)
        GTEST_SKIP() << "cannot run as an ordinary user here: " << child.problem.toStdString();
    const QStringList fields = QString::fromUtf8(child.output).split('|');
    ASSERT_EQ(fields.size(), 4) << child.output.toStdString();
    EXPECT_EQ(fields[0], QStringLiteral("COM1")) << "one box, on the first run only";
    EXPECT_TRUE(fields[1].contains(device.path())) << fields[1].toStdString();
    // Only the root branch put the node in group dialout, so only there is the advice on the group
    // known beforehand.
    if (root) {
        EXPECT_TRUE(fields[1].contains(QStringLiteral("sudo usermod -aG dialout nobody")))
            << fields[1].toStdString();
        EXPECT_TRUE(fields[1].contains(QStringLiteral("войдите снова")));
    }
    EXPECT_TRUE(fields[2].isEmpty()) << "not reported as busy";
    EXPECT_EQ(fields[3], QStringLiteral("COM2")) << "the missing COM2 is a quiet note";
}

TEST_F(PortSearchTest, APortBusyAtTheFirstSearchAndFreedLaterIsFoundByARetry)
{
    // COM2 is silent, so the first search fails as a whole and the outcome hangs on COM1 alone.
    startUnits(unit(), unit(), false, true);
    auto holderMap = std::make_shared<PortMap>();
    holderMap->setDevicePath(0, com1->devicePath());
    TComportDriverThread holder(nullptr, holderMap);
    std::promise<void> held;
    link.post([&] {
        holder.OpenPort();
        held.set_value();
    });
    held.get_future().wait();
    ASSERT_EQ(holder.OpenOk(), 1);
    EXPECT_FALSE(runSearch(true));
    EXPECT_EQ(view.get(view.busyBoxes), QStringList{QStringLiteral("COM1")});

    std::promise<void> released;
    // Closed on the same thread that opened it, and waited for, so the port is free before the
    // retry is queued.
    link.post([&] {
        holder.ClosePort();
        released.set_value();
    });
    released.get_future().wait();
    ASSERT_TRUE(runSearch(false)) << "the retry closes the failed handle and opens the port again";
    EXPECT_TRUE(view.get(view.statusTexts).last().endsWith(QStringLiteral("COM1")));
    EXPECT_EQ(view.get(view.busyBoxes).size(), 1) << "the retries ask nothing";
}

// A silent unit behind an adapter that is unplugged and plugged back in, now answering: the
// retry opens the returned device instead of probing the closed one.
TEST_F(PortSearchTest, AnAdapterUnpluggedAndPluggedBackDuringTheSearchIsFoundByARetry)
{
    QTemporaryDir dir;
    const QString adapter = dir.filePath(QStringLiteral("ttyUSB0"));
    // COM1 is mapped to the link's path and not to the unit's own, so the device behind the name
    // can go and come back while the map stays as it is.
    startUnits(unit(), unit(), true, true, adapter);
    ASSERT_TRUE(QFile::link(com1->devicePath(), adapter));
    EXPECT_FALSE(runSearch(true));

    com1->pullCable(); // the node goes with the adapter, as udev does
    // Removes the link itself, not the device it points to. From here on COM1's path leads
    // nowhere.
    QFile::remove(adapter);
    EXPECT_FALSE(runSearch(false)) << "nothing to find while it is out";
    com1->setFault(sim::Fault::None);
    // The unit is started again before its path is read for the new link; the path from before the
    // unplugging isn't reused.
    ASSERT_TRUE(com1->start());
    ASSERT_TRUE(QFile::link(com1->devicePath(), adapter));
    ASSERT_TRUE(runSearch(false)) << "the returned device is opened and probed";
    EXPECT_TRUE(view.get(view.statusTexts).last().endsWith(QStringLiteral("COM1")));
    EXPECT_TRUE(view.get(view.busyBoxes).isEmpty());
}

TEST_F(PortSearchTest, ASecondGenerationUnitPollsYInPlaceOfRegister4)
{
    startUnits(unit("HQ"), unit(), false, false);
    ASSERT_TRUE(runSearch(true));
    EXPECT_EQ(view.get(view.generation), 2);
    // One entry: on COM1 the detection's model stands, where a unit on COM2 gets a second one from
    // the code-1 query.
    EXPECT_EQ(view.get(view.modelFields), QStringList{QStringLiteral("Smart-UPS 700XL II")});
    // The second-generation list is also 28 commands long, so the NUL is again the 29th.
    EXPECT_EQ(shownCommands().left(29), QByteArray(kPollListGen2) + QByteArray(1, '\0'));
    EXPECT_EQ(view.get(view.warnings), 0);
}

// One V reply and all that the detection must make of it. `model` is the text of the model field
// with its blanks as they came; `status` is the status bar's line, with double blanks reduced to
// one.
struct ModelCase
{
    const char *v;
    bool silent; // no reply at all: "отсутствует"
    const char *model;
    int generation;
    int warnings;
    const char *pollList;
    const char *status;
};

// gtest calls this to describe a parameter, for example "V GW". Without it the struct would be
// shown as raw bytes. It has to be in the same namespace as ModelCase to be found.
void PrintTo(const ModelCase &c, std::ostream *os)
{
    *os << (c.silent ? "no reply" : "V " + std::string(c.v));
}

// Needs neither the search nor a second unit, so it doesn't build on PortSearchTest.
class DetectModelTest : public ::testing::TestWithParam<ModelCase>
{
};

TEST_P(DetectModelTest, NamesTheModelAndGeneration)
{
    const ModelCase c = GetParam();
    auto options = unit(c.v);
    options.modelName = "SMART-UPS  700"; // two blanks: only the status bar reduces them
    sim::SimulatedUps ups(options);
    ASSERT_TRUE(ups.start());
    if (c.silent)
        ups.setFault(sim::Fault::Silent);
    auto map = std::make_shared<PortMap>();
    map->setDevicePath(0, ups.devicePath());
    // With no link thread given, the port is used straight from the test's thread.
    TComportDriverThread port(nullptr, map);
    port.OpenPort();
    SendCommand(port, "Y"); // as the search does: the unit answers only in smart mode
    ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(12, 0))};
    // Not started: the poller needs a link to refer to, but here it only receives the poll list
    // that the detection picks.
    LinkThread link;
    TSThread poller{link, clock, QLocale::c()};
    RecordingSearchView view;
    int generation = 0;
    // The result comes out in four places: the returned model, `generation` by reference, the
    // view's fields and warnings, and the poller's command list.
    const QString model = DetectModel(port, poller, view, generation);
    EXPECT_EQ(model, QString::fromUtf8(c.model));
    EXPECT_EQ(view.get(view.modelFields), QStringList{QString::fromUtf8(c.model)});
    EXPECT_EQ(view.get(view.statusTexts), QStringList{QString::fromUtf8(c.status)});
    EXPECT_EQ(generation, c.generation);
    EXPECT_EQ(view.get(view.warnings), c.warnings);
    EXPECT_EQ(poller.Commands, QByteArray(c.pollList));
}

// Generation 2 goes with kPollListGen2; 3 and 0 keep kPollList. "GW" is the row whose model starts
// with the unit's own name, so it shows the blanks: two in the field, one in the status. An
// unknown reply and no reply end alike, with generation 0 and no warning.
INSTANTIATE_TEST_SUITE_P(Replies, DetectModelTest,
                         ::testing::Values(ModelCase{"HQ", false, "Smart-UPS 700XL II", 2, 0, kPollListGen2,
                                                     "Smart-UPS 700XL II поколения на COM1"},
                                           ModelCase{"GT", false, "Smart-UPS 700 I", 2, 1, kPollListGen2,
                                                     "Smart-UPS 700 I поколения на COM1"},
                                           ModelCase{"GU", false, "Smart-UPS 700 ультра", 3, 1, kPollList,
                                                     "Smart-UPS 700 ультра поколения на COM1"},
                                           ModelCase{"GW", false, "SMART-UPS  700III", 3, 0, kPollList,
                                                     "SMART-UPS 700III поколения на COM1"},
                                           ModelCase{"1", false, "Неопределено неопределено", 0, 0, kPollList,
                                                     "Неопределено неопределено поколения на COM1"},
                                           ModelCase{"", true, "Неопределено неопределено", 0, 0, kPollList,
                                                     "Неопределено неопределено поколения на COM1"}),
                         [](const ::testing::TestParamInfo<ModelCase> &info) {
                             // "V_HQ", "V_1"; a silent unit: "NoReply".
                             return info.param.silent ? std::string("NoReply")
                                                      : "V_" + std::string(info.param.v);
                         });

TEST_F(PortSearchTest, APauseMadeAsTheWorkingWindowAppearsIsKept)
{
    startUnits(unit(), unit(), false, false);
    // The terminal page chosen at once: its pause comes after polling was switched on.
    view.onWorkingWindow = [this] { poller.Polling = 0; };
    // The pause is made inside this call. If the search switched polling on after showing the
    // window, it would undo the pause.
    ASSERT_TRUE(runSearch(true));
    const qsizetype afterFirstPass = com1->received().size();
    // Long enough to catch a loop still running: after a reply it waits about 71 + 10 + 50 + 71 =
    // 202 ms before the next command.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(poller.Polling, 0);
    EXPECT_EQ(com1->received().size(), afterFirstPass) << "no poll step after the pause";
}
