#pragma once

#include <QString>
#include <string>

// Why this user may not open a device node, in the terms of how Linux gives
// access: the package's device rule tags a Tavlo's node for systemd's
// uaccess, and udev (through logind) then gives the user of the session that
// is active at the seat read and write access to it; every other user, and
// the desk's user while another session is active, has none.
namespace DeviceAccess {

enum class Denial {
    NoRule,          // udev has handled the node and no rule tagged it: the rule is not installed
    Pending,         // udev runs and has not handled the node yet: its access is still to come
    InactiveSession, // tagged, but this process's session is not the active one at its seat
    NoSeat,          // tagged, but this process runs in no session at a seat (a remote login, a service)
    Unknown,         // tagged, the session active: udev's access has not (yet) reached this user
};

struct Reason
{
    Denial denial = Denial::Unknown;
    QString session; // this process's logind session, when it has one
};

// Whether a node may still be given access: a running udev has not handled it yet.
bool udevPending(const std::string &path);
Reason reasonFor(const std::string &path);

// The log's and tavlo-flash's words for a node this user may not open, after
// "This user may not open NODE (permission denied): ".
QString advice(const Reason &reason);

} // namespace DeviceAccess
