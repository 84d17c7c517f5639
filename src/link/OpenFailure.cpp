/*
 * Turns a failed open of a serial device into a reason the user can act on, and works out what
 * stands between the user and the device node. classifyOpenError() sorts the errno, while
 * permissionFixFor() compares the node's group with two views of the user's groups: those the
 * running process carries and those the system database lists. The two functions share no state
 * and can be called in either order.
 */
#include "link/OpenFailure.h"

#include <QFile>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrel {
namespace {

QString userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    // A result of 0 with a null `found` means there is no such entry, so both are tested. The
    // number then stands in for the name.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString groupName(gid_t gid)
{
    std::vector<char> buffer(16384);
    group entry{};
    group *found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return {};
}

bool sessionCarries(gid_t gid)
{
    // The effective group is tested by itself, since getgroups() need not include it.
    if (::getegid() == gid)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    // A failed second call gives -1, and the loop then finds nothing.
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    }
    return false;
}

// The group database's view, which a new login would get.
bool databaseLists(uid_t uid, gid_t gid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    // `count` goes in as room and comes back as the number of groups. A user in 70 groups makes
    // the first call fail with count at 70, and the second has room for them.
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    }
    return false;
}

} // namespace

OpenFailure classifyOpenError(int error)
{
    switch (error) {
    case 0:
        return OpenFailure::None;
    case EBUSY:
    case EWOULDBLOCK: // flock refused: another opener holds the lock
        return OpenFailure::Busy;
    case EACCES:
    case EPERM:
        return OpenFailure::NoPermission;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case EIO: // an on-board port node without a UART behind it
        return OpenFailure::Missing;
    // SerialDevice::open() reports this itself when isatty() says no.
    case ENOTTY:
        return OpenFailure::NotATerminal;
    default:
        return OpenFailure::Other;
    }
}

PermissionFix permissionFixFor(const QString &devicePath)
{
    PermissionFix fix;
    // The effective user, because that is whose rights open() goes by.
    fix.user = userName(::geteuid());
    struct stat node
    {
    };
    if (::stat(QFile::encodeName(devicePath).constData(), &node) != 0)
        return fix;
    // A node that only root's group may use is not fixed by joining that group.
    if (node.st_gid == 0 || !(node.st_mode & S_IRGRP) || !(node.st_mode & S_IWGRP))
        return fix;
    // A node of mode 0660 in a group other than 0 gets here; 0600 or 0640 has already returned
    // with the group left empty.
    fix.group = groupName(node.st_gid);
    // True for a user added to the group after logging in: the database lists them, the process
    // does not carry it. For a user in neither it stays false, as a new login alone would not
    // help.
    fix.needsNewLoginOnly =
        !fix.group.isEmpty() && !sessionCarries(node.st_gid) && databaseLists(::geteuid(), node.st_gid);
    return fix;
}

} // namespace kestrel
