#pragma once

#include <QString>

// Where a path leads, as long as nobody but this user and root can change
// that: walked one name at a time from the root, as the kernel walks it, with
// every folder and link on the way looked at. A folder that another user
// owns, or that others may write (but for a sticky one such as /tmp, where
// they cannot replace what is not theirs), and a link that another user made
// would let that user decide what the path leads to. The physical path that
// comes out holds no link, and nobody else can change where it leads.
namespace TrustedPath {

struct Walked
{
    QString path;  // the physical path; empty when there is nothing there, or with error
    QString error; // which step another user can change, in a phrase
    QString step;  // with error: that step's path
    bool found = false;
};

// The path of a folder (folder) or a file at the end of path; the end itself
// is neither another user's nor writable by others (but for a sticky folder,
// with stickyEnd: one to make a folder of this user's own in).
Walked walk(const QString &path, bool folder, bool stickyEnd = false);

} // namespace TrustedPath
