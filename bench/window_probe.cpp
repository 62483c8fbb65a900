// Loaded into the real window by the window benchmark (LD_PRELOAD), never
// shipped: how soon the window's event loop answers while a transfer runs.
// With TAVLO_WINDOW_PROBE=FILE set, it writes one line per sample to FILE:
//   timer MONOTONIC-US LATENESS-US   a 4 ms precise timer, re-armed at each
//                                    shot: how late the event loop ran it
//   input MONOTONIC-US LATENCY-MS    a mouse move or key (xdotool's): from the
//                                    X server's time stamp to its dispatch
// The X server stamps events with its monotonic clock in milliseconds, so the
// input latency is read against the same clock, to the millisecond.
// Anything but a QGuiApplication (tavlo-sim, which is preloaded too) is left alone.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputEvent>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

qint64 monotonicUs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

FILE *g_out = nullptr;

class Probe : public QObject
{
public:
    Probe()
    {
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);
        connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = monotonicUs();
            std::fprintf(g_out, "timer %lld %lld\n", static_cast<long long>(now), static_cast<long long>(now - _due));
            arm();
        });
        arm();
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto type = event->type();
        // The event reaches the window first; the widgets' copies carry the same stamp.
        if ((type == QEvent::MouseMove || type == QEvent::KeyPress) && watched->isWindowType()) {
            const qint64 now = monotonicUs();
            const auto stamp = static_cast<quint32>(static_cast<QInputEvent *>(event)->timestamp());
            const auto latency = static_cast<qint32>(static_cast<quint32>(now / 1000) - stamp);
            std::fprintf(g_out, "input %lld %d\n", static_cast<long long>(now), latency);
        }
        return false;
    }

private:
    void arm()
    {
        _due = monotonicUs() + 4000;
        _timer.start(4);
    }

    QTimer _timer;
    qint64 _due = 0;
};

void start()
{
    const char *path = std::getenv("TAVLO_WINDOW_PROBE");
    if (!path || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    g_out = std::fopen(path, "w");
    if (!g_out)
        return;
    std::setvbuf(g_out, nullptr, _IOFBF, 1 << 20);
    // Made on the event loop's first turn: the application is whole by then.
    QTimer::singleShot(0, [] { new Probe; });
    qAddPostRoutine([] { std::fclose(g_out); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
