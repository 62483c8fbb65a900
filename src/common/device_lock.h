#pragma once

#include <QString>
#include <memory>

// Keeps every other process of this user off a device while an update of it
// runs: an exclusive lock on a file named after the device (its USB port, or
// its node without one) in the user's runtime folder. The kernel lets go of
// the lock when its holder ends, however it ends, a crash included, so a lock
// is never left behind. The lock is an open file description lock, which,
// unlike flock(), can be looked at without being taken.
//
// The folder and its files are this user's alone: created private, and
// checked for owner and mode on every use, so that another user can neither
// hold a device of this user's nor free it, nor be shown as its holder.
class DeviceLock
{
public:
    ~DeviceLock();
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

    struct Attempt
    {
        std::unique_ptr<DeviceLock> lock; // null: not taken
        QString holder;                   // another process holds the device: which one, "tavlo-flash (process 1234)"
        // The lock cannot be taken here at all (a folder another user made,
        // a path too long, ...), in a phrase; nothing then keeps another
        // program off the device.
        QString problem;
    };
    // Takes the device for this process.
    static Attempt acquire(const QString &identity);
    // Which other process of this user holds the device now ("tavlo-flash
    // (process 1234)"); empty when none does, or when the lock cannot be
    // trusted. Only looks: the lock is never taken, so that a look can never
    // make another process's update fail.
    static QString holder(const QString &identity);

    // $XDG_RUNTIME_DIR/tavlo-updater/locks, or a private folder under /tmp.
    static QString folder();
    // Why no lock can be taken in the folder now; empty when one can.
    static QString folderProblem();

private:
    explicit DeviceLock(int fd) : _fd(fd) {}
    int _fd = -1;
};
