#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

// Ctrl+C, SIGTERM and SIGHUP end a run the same way: no further command, a
// result for every device, the log written out. They never reach a handler:
// a handler cuts short whatever system call runs at that moment, and a read
// from a device cut short looks like a device that left the bus. They are
// blocked in every thread from the start and read from a descriptor on the
// event loop instead (a blocked signal is queued even when it was inherited
// as ignored). Signals are taken from the moment this is made, so that
// a run stopped while it still finds devices ends with its line and status
// like any other.
class Interruption
{
public:
    // Before any thread starts, so that every thread inherits it.
    static void blockSignals();

    Interruption();
    ~Interruption();
    bool interrupted() const { return _interrupted; }
    // Called once, on the event loop, at the first of the signals.
    void onInterrupt(std::function<void()> f) { _onInterrupt = std::move(f); }

private:
    int _fd = -1;
    std::unique_ptr<QSocketNotifier> _notifier;
    bool _interrupted = false;
    std::function<void()> _onInterrupt;
};
