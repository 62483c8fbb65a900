#pragma once

#include <QString>
#include <memory>

// Keeps every other process of this user off a device while an update of it
// runs: an exclusive lock on a file named after the device (its USB port, or
// its node without one) in the user's runtime folder. The kernel lets go of
// the lock when its holder ends, however it ends, a crash included, so a lock
// is never left behind. The lock is an open file description lock, which,
// unlike flock(), can be looked at without being taken.
class DeviceLock
{
public:
    ~DeviceLock();
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

    struct Attempt
    {
        std::unique_ptr<DeviceLock> lock; // null: another process holds the device
        QString holder;                   // then, which one: "tavlo-flash (process 1234)"
        QString problem;                  // the folder cannot be used: no lock is possible here
    };
    // Takes the device for this process. Fails only when another process
    // holds it; a folder that cannot be used gives a lock of nothing, with the
    // problem said, so that an odd machine still updates.
    static Attempt acquire(const QString &identity);
    // Which other process holds the device now ("tavlo-flash (process
    // 1234)"); empty when none does. Only looks: the lock is never taken, so
    // that a look can never make another process's update fail.
    static QString holder(const QString &identity);

    // $XDG_RUNTIME_DIR/tavlo-updater/locks, or a private folder under /tmp.
    static QString folder();

private:
    explicit DeviceLock(int fd) : _fd(fd) {}
    int _fd = -1;
};
