#include "records/KernelDataSync.h"

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// A regular file with a line in it, or a pipe (which has nothing to sync: the kernel refuses).
struct Target
{
    const char *name;
    bool regularFile;
    bool closedAtOnce; // the descriptor is closed as soon as the sync has started
    int error;
};

class KernelDataSyncTest : public ::testing::TestWithParam<Target>
{
protected:
    int open()
    {
        if (GetParam().regularFile) {
            const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("data")));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            EXPECT_EQ(::write(fd, "230.4\r\n", 7), 7);
            return fd;
        }
        int ends[2] = {-1, -1};
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        other = ends[0];
        return ends[1];
    }
    void TearDown() override
    {
        if (other >= 0)
            ::close(other);
    }

    QTemporaryDir dir;
    int other = -1;
};

// The caller never waits for the disk: a sync the kernel took reports in a later call, with the
// file's own result, even when the descriptor was closed meanwhile.
TEST_P(KernelDataSyncTest, ReportsEachSyncOnceWithItsResult)
{
    KernelDataSync syncs;
    const int fd = open();
    ASSERT_GE(fd, 0);
    int calls = 0;
    std::optional<int> result;
    syncs.start(fd, [&](int error) {
        ++calls;
        result = error;
    });
    if (GetParam().closedAtOnce)
        ::close(fd);
    if (GetParam().regularFile && syncs.inKernel()) {
        EXPECT_FALSE(result.has_value()) << "the starting call waited for the sync";
    }

    // Reported by a call that does not wait, once the kernel is done.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!result && std::chrono::steady_clock::now() < end) {
        syncs.collect();
        std::this_thread::sleep_for(1ms);
    }
    syncs.waitForAll();
    EXPECT_FALSE(syncs.running());
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, GetParam().error);
    if (!GetParam().closedAtOnce)
        ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Targets, KernelDataSyncTest,
                         ::testing::Values(Target{"File", true, false, 0},
                                           Target{"FileClosedAtOnce", true, true, 0},
                                           Target{"Pipe", false, false, EINVAL}),
                         [](const auto &info) { return std::string(info.param.name); });

// The owner closing with syncs still running waits for them and hears each result.
TEST(KernelDataSyncClosing, WaitsForTheSyncsStillRunning)
{
    QTemporaryDir dir;
    int reported = 0;
    {
        KernelDataSync syncs;
        for (int n = 0; n < 3; ++n) {
            const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("f%1").arg(n)));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "x", 1), 1);
            syncs.start(fd, [&](int error) {
                EXPECT_EQ(error, 0);
                ++reported;
            });
            ::close(fd);
        }
    }
    EXPECT_EQ(reported, 3);
}

} // namespace
