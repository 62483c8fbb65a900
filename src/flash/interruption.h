#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

// Ctrl+C, SIGTERM and SIGHUP reach the event loop through a pipe: a handler
// may do nothing else safely. Each ends a run the same way: no further
// command, a result for every device, the log written out. Signals are taken
// from the moment this is made, so that a run stopped while it still finds
// devices ends with its line and status like any other.
class Interruption
{
public:
    Interruption();
    ~Interruption();
    bool interrupted() const { return _interrupted; }
    // Called once, on the event loop, at the first of the signals.
    void onInterrupt(std::function<void()> f) { _onInterrupt = std::move(f); }

private:
    std::unique_ptr<QSocketNotifier> _notifier;
    bool _interrupted = false;
    std::function<void()> _onInterrupt;
};
