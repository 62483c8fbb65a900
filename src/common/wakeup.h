#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <coroutine>

// One event that a coroutine awaits and that several sources may set: a
// deadline, a device that arrives, a cancel. The first set() wins and every
// later one is ignored, so the awaiting coroutine resumes exactly once, from
// the event loop and never inside the caller of set(). (A queued signal would
// post one resumption per emission: after a pause of the process both the
// deadline and the arrival are due at once, and the second resumption would
// run a coroutine that had already ended.)
class Wakeup
{
public:
    // The resumption is dropped when the context is gone.
    explicit Wakeup(QObject *context) : _context(context) {}
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;

    void set()
    {
        if (_set)
            return;
        _set = true;
        resumeLater();
    }
    bool isSet() const { return _set; }

    struct Awaiter
    {
        Wakeup *wakeup;
        bool await_ready() const noexcept { return wakeup->_set; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            wakeup->_waiting = handle;
            if (wakeup->_set)
                wakeup->resumeLater();
        }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    void resumeLater()
    {
        const auto handle = std::exchange(_waiting, {});
        if (handle && _context)
            QMetaObject::invokeMethod(
                _context, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    QPointer<QObject> _context;
    std::coroutine_handle<> _waiting;
    bool _set = false;
};

// A deadline that sets a Wakeup, on a precise timer: a coarse one may fire up
// to 5 % early, which makes a 10-second wait end half a second short.
class Deadline
{
public:
    Deadline(Wakeup &wakeup, std::chrono::milliseconds after)
    {
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [&wakeup, this] {
            _expired = true;
            wakeup.set();
        });
        _timer.start(after);
    }
    bool expired() const { return _expired; }

private:
    QTimer _timer;
    bool _expired = false;
};
