/*
 * Works out why a hidraw node is closed to this user, and puts the answer into words. The path's
 * last component is looked up in udev; reasonFor() weighs that record first, and asks logind about
 * this process's session only for a node that carries the uaccess tag. advice() then turns the
 * Reason into a phrase. The node itself is not opened and nothing is cached, so the answer may
 * change between calls as udev handles the node or the user switches sessions.
 */
#include "device_access.h"

#include <libudev.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace DeviceAccess {

namespace {

// All three stay false when the lookup fails at any step; reasonFor() then answers NoRule, as for
// a listed node without the tag.
struct UdevNode
{
    bool known = false;       // udev lists the node at all
    bool initialized = false; // udev has run its rules for it
    bool tagged = false;      // a rule tagged it for the desk's user (uaccess)
};

UdevNode lookUp(const std::string &path)
{
    UdevNode out;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return out;
    std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), udev_unref);
    if (!context)
        return out;
    // Skips the slash: "/dev/hidraw0" is looked up as "hidraw0".
    std::unique_ptr<udev_device, decltype(&udev_device_unref)>
        node(udev_device_new_from_subsystem_sysname(context.get(), "hidraw", path.c_str() + slash + 1), udev_device_unref);
    if (!node)
        return out;
    out.known = true;
    out.initialized = udev_device_get_is_initialized(node.get()) > 0;
    out.tagged = udev_device_has_tag(node.get(), "uaccess") > 0;
    return out;
}

bool udevRuns()
{
    // udev's control socket. Without a running udev, nobody would ever finish an uninitialized
    // node, so it is not called pending.
    return ::access("/run/udev/control", F_OK) == 0;
}

} // namespace

bool udevPending(const std::string &path)
{
    const UdevNode node = lookUp(path);
    return udevRuns() && node.known && !node.initialized;
}

Reason reasonFor(const std::string &path)
{
    Reason r;
    const UdevNode node = lookUp(path);
    // This must come before the tag test: a node whose rules have not run has no tag yet, and
    // would pass for one without a rule.
    if (udevRuns() && node.known && !node.initialized) {
        r.denial = Denial::Pending;
        return r;
    }
    if (!node.tagged) {
        r.denial = Denial::NoRule;
        return r;
    }
    char *session = nullptr;
    // 0 stands for the calling process. A service outside any login session fails here.
    if (sd_pid_get_session(0, &session) < 0 || !session) {
        r.denial = Denial::NoSeat;
        return r;
    }
    r.session = QString::fromLocal8Bit(session);
    char *seat = nullptr;
    const bool atSeat = sd_session_get_seat(session, &seat) >= 0 && seat;
    std::free(seat);
    const int active = sd_session_is_active(session);
    std::free(session);
    // Only an exact 0 means inactive; a negative error from logind ends as Unknown.
    r.denial = !atSeat ? Denial::NoSeat : active == 0 ? Denial::InactiveSession : Denial::Unknown;
    return r;
}

QString advice(const Reason &reason)
{
    switch (reason.denial) {
    case Denial::NoRule:
        return QStringLiteral("install the device rule 70-tavlo.rules (it comes with the package, in "
                              "/usr/lib/udev/rules.d), then plug the Tavlo in again; see the README, section Device access.");
    case Denial::Pending:
        return QStringLiteral("udev has not yet handled the node, so its access for this user is still to come; "
                              "plug the Tavlo in again if it does not come.");
    case Denial::InactiveSession:
        return QStringLiteral("the device rule is installed, and gives the Tavlo to the user whose session is the "
                              "active one at the seat; this session (%1) is not active now. Switch to it at the "
                              "seat and try again; see the README, section Device access.")
            .arg(reason.session);
    case Denial::NoSeat:
        return QStringLiteral("the device rule is installed, and gives the Tavlo to the user whose session is the "
                              "active one at the seat; this program does not run in a session at a seat (a remote "
                              "login, a service). Run it from the desk's session; see the README, section Device access.");
    case Denial::Unknown: break;
    }
    // Seen when the tag comes after 73-seat-late.rules has handed out the
    // access: a copy of the rule under a local rule's usual name (99-...).
    return QStringLiteral("the device rule is installed and this session is the active one at the seat, but udev has "
                          "not given this user access. The rule must come before 73-seat-late.rules: keep its name "
                          "70-tavlo.rules (a copy named 99-tavlo.rules comes too late), then plug the Tavlo in again; "
                          "see the README, section Device access.");
}

} // namespace DeviceAccess
