#include "common/WorkingFolderLock.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrel::files;

// A live holder keeps the folder, however old its lock; the lock a dead run left behind is
// taken over, and the file then names the new owner.
TEST(WorkingFolderLock, ALiveOwnerKeepsTheFolderADeadOneLosesIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(lockFileName());

    {
        WorkingFolderLock first(dir.path());
        ASSERT_EQ(first.take(), WorkingFolderLock::Outcome::Taken);
        WorkingFolderLock second(dir.path());
        EXPECT_EQ(second.take(), WorkingFolderLock::Outcome::HeldElsewhere);
        EXPECT_FALSE(second.held());
    }
    EXPECT_FALSE(QFile::exists(path)) << "the lock goes with its owner";

    // The file of a live owner, an hour old, where no flock guards it (a network folder):
    // age alone never makes a lock stale, a run may go on for weeks.
    QByteArray live;
    {
        QLockFile own(path);
        ASSERT_TRUE(own.tryLock(0));
        QFile held(path);
        ASSERT_TRUE(held.open(QIODevice::ReadOnly));
        live = held.readAll();
    }
    {
        QFile copy(path);
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(live);
        ASSERT_TRUE(copy.flush()); // or the close would stamp it anew
        ASSERT_TRUE(
            copy.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    {
        WorkingFolderLock aged(dir.path());
        EXPECT_EQ(aged.take(), WorkingFolderLock::Outcome::HeldElsewhere);
    }
    ASSERT_TRUE(QFile::remove(path));

    // A run that dies holding the lock leaves its file behind.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QLockFile held(path);
        ::_exit(held.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(path));

    WorkingFolderLock next(dir.path());
    EXPECT_EQ(next.take(), WorkingFolderLock::Outcome::Taken);
    EXPECT_TRUE(next.held());
    qint64 owner = 0;
    QString host, app;
    QLockFile reader(path);
    ASSERT_TRUE(reader.getLockInfo(&owner, &host, &app));
    EXPECT_EQ(owner, ::getpid());
}
