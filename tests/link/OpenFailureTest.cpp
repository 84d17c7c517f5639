/*
 * Checks how a failed open of a serial device is turned into a cause, and what advice follows when
 * the cause is permissions. A table test feeds errno values straight to classifyOpenError(). The
 * remaining tests produce real situations on a pseudo-terminal, a plain file or a missing path.
 * Most of these go through openFailureOf(), which opens the path and classifies the error the
 * device recorded. The permission tests change the owner and mode of the node first, so their
 * course depends on whether the tests run as root.
 */
#include "link/OpenFailure.h"

#include "link/SerialDevice.h"
#include "protocol/PortProblemTexts.h"
#include "support/AsOtherUser.h"
#include "support/PtyPeer.h"

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrel;

namespace {

struct ErrnoCase
{
    // Used as the suffix of the generated test's name, so it must be unique in the table and hold
    // only letters, digits or underscores.
    const char *name;
    int error;
    OpenFailure expected;
};

class ClassifyOpenError : public ::testing::TestWithParam<ErrnoCase>
{
};

// Reads the error from the same device object whose open just failed, not from the global errno,
// which later calls may overwrite. A successful open gives None without asking for an error.
OpenFailure openFailureOf(const std::string &path)
{
    SerialDevice device;
    if (device.open(path))
        return OpenFailure::None;
    return classifyOpenError(device.openError());
}

} // namespace

TEST_P(ClassifyOpenError, NamesTheCauseAUserCanActOn)
{
    EXPECT_EQ(classifyOpenError(GetParam().error), GetParam().expected) << "errno " << GetParam().error;
}

// Several errnos share one cause because the user's remedy is the same. A lock that cannot be
// taken without waiting gives EWOULDBLOCK, a terminal in exclusive use gives EBUSY, and both mean
// Busy. Zero means no failure, and a code without a cause of its own, such as EMFILE, falls to
// Other.
INSTANTIATE_TEST_SUITE_P(Errnos, ClassifyOpenError,
                         ::testing::Values(ErrnoCase{"Zero", 0, OpenFailure::None},
                                           ErrnoCase{"EBUSY", EBUSY, OpenFailure::Busy},
                                           ErrnoCase{"EWOULDBLOCK", EWOULDBLOCK, OpenFailure::Busy},
                                           ErrnoCase{"EACCES", EACCES, OpenFailure::NoPermission},
                                           ErrnoCase{"EPERM", EPERM, OpenFailure::NoPermission},
                                           ErrnoCase{"ENOENT", ENOENT, OpenFailure::Missing},
                                           ErrnoCase{"ENODEV", ENODEV, OpenFailure::Missing},
                                           ErrnoCase{"ENXIO", ENXIO, OpenFailure::Missing},
                                           ErrnoCase{"EIO", EIO, OpenFailure::Missing},
                                           ErrnoCase{"ENOTTY", ENOTTY, OpenFailure::NotATerminal},
                                           ErrnoCase{"EMFILE", EMFILE, OpenFailure::Other}),
                         [](const auto &info) { return std::string(info.param.name); });

// The real open of a device in each situation gives the errno that names it.
TEST(OpenFailureByCause, APtyHeldByAnotherOpenerIsBusy)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    SerialDevice holder;
    // The holder has to stay open across the next check and be closed before the last one, since
    // the two checks differ only in that.
    ASSERT_TRUE(holder.open(peer.path().toStdString()));
    EXPECT_EQ(openFailureOf(peer.path().toStdString()), OpenFailure::Busy);
    holder.close();
    EXPECT_EQ(openFailureOf(peer.path().toStdString()), OpenFailure::None) << "free again once released";
}

TEST(OpenFailureByCause, AMissingDeviceOrAPlainFileIsNotBusy)
{
    EXPECT_EQ(openFailureOf("/dev/kestrel-no-such-tty"), OpenFailure::Missing);
    EXPECT_EQ(openFailureOf("/nonexistent-folder/ttyUSB0"), OpenFailure::Missing);
    QTemporaryDir dir;
    // The file is named like a serial port, so the result has to come from what the node is. A
    // regular file opens normally and fails only when it is treated as a terminal.
    QFile plain(dir.filePath(QStringLiteral("ttyS0")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(openFailureOf(plain.fileName().toStdString()), OpenFailure::NotATerminal);
}

TEST(OpenFailureByCause, ADeviceThisUserMayNotOpenIsAPermissionProblem)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    const QByteArray path = QFile::encodeName(peer.path());
    // As root: a node like a serial port on Debian, root:dialout 0660, which `nobody` may not
    // open. As anyone else: a node of our own with no rights at all.
    const bool root = ::geteuid() == 0;
    if (root) {
        const group *dialout = ::getgrnam("dialout");
        if (!dialout)
            GTEST_SKIP() << "this machine has no group dialout";
        ASSERT_EQ(::chown(path.constData(), 0, dialout->gr_gid), 0);
        // 0660 gives read and write to root and to dialout and nothing to others, so a user
        // outside the group is refused.
        ASSERT_EQ(::chmod(path.constData(), 0660), 0);
    } else {
        // An ordinary user cannot give a node away with chown, but the owner may clear its mode,
        // and mode 0 refuses even the owner.
        ASSERT_EQ(::chmod(path.constData(), 0), 0);
    }
    // Root passes ordinary permission checks, so the open has to be tried as another user to fail.
    // The findings come back as bytes joined by '|' and are asserted outside the lambda. An empty
    // group still leaves three parts, as in "n||0".
    const ChildRun child = runAsOrdinaryUser([&] {
        const OpenFailure why = openFailureOf(path.toStdString());
        const PermissionFix fix = permissionFixFor(peer.path());
        return QByteArray::number(static_cast<int>(why)) + '|' + fix.group.toUtf8() + '|' +
               QByteArray::number(fix.needsNewLoginOnly);
    });
    if (!child.ran)
        GTEST_SKIP() << "cannot run as an ordinary user here: " << child.problem.toStdString();
    const QList<QByteArray> parts = child.output.split('|');
    ASSERT_EQ(parts.size(), 3) << child.output.toStdString();
    EXPECT_EQ(parts[0].toInt(), static_cast<int>(OpenFailure::NoPermission));
    if (root) {
        EXPECT_EQ(parts[1], QByteArray("dialout")) << "the fix names the group that owns the node";
        EXPECT_EQ(parts[2], QByteArray("0")) << "nobody is not listed in dialout: joining is the fix";
    } else {
        EXPECT_TRUE(parts[1].isEmpty()) << "a node without group rights names no group";
    }
}

// A node that only root's group may use (root:root 0660): joining "root" is no advice to give.
TEST(OpenFailureByCause, ANodeOfRootsGroupNamesNoGroupToJoin)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a node to root:root";
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    const QByteArray path = QFile::encodeName(peer.path());
    ASSERT_EQ(::chown(path.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(path.constData(), 0660), 0);
    // Nothing is opened here: only the advice for the node and the text built from it are tested.
    // With no group to join, the text must send the user to the administrator and offer no usermod
    // command.
    const PermissionFix fix = permissionFixFor(peer.path());
    EXPECT_TRUE(fix.group.isEmpty()) << fix.group.toStdString();
    const QString text = noPermissionText(QStringLiteral("COM1"), peer.path(), fix);
    EXPECT_FALSE(text.contains(QStringLiteral("usermod"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Попросите администратора"))) << text.toStdString();
}
