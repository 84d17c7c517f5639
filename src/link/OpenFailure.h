#pragma once

#include <QString>

namespace kestrel {

// Why a serial device could not be opened, as far as the user can act on it.
enum class OpenFailure {
    None,         // it opened (or failed for a reason the system did not tell)
    Busy,         // another program holds it: its exclusive flag or lock refused us
    NoPermission, // this user may not open it
    Missing,      // no such device, or no hardware behind the node
    NotATerminal, // the name points at something that is not a serial device
    Other,
};

// The errno of a failed open() or flock() on a serial device node.
OpenFailure classifyOpenError(int error);

// What it takes for this user to get at a device node: the group that owns it, and whether the
// user is already listed in that group but the running session was started before that.
struct PermissionFix
{
    QString user;
    QString group;                  // empty when unknown
    bool needsNewLoginOnly = false; // listed in the group, the session does not carry it yet
};

PermissionFix permissionFixFor(const QString &devicePath);

} // namespace kestrel
