#include "interruption.h"

#include "store/logs_notifiter.h"

#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// The stop signals that were not set to be ignored when the program started:
// nohup, or a shell's "&" without job control, asks that a hang-up or a
// Ctrl+C pass the program by, and a blocked signal would be queued instead.
sigset_t stopSignals()
{
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction was
            {};
            if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
                continue;
            sigaddset(&s, sig);
        }
        return s;
    }();
    return set;
}

} // namespace

void Interruption::blockSignals()
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Interruption::Interruption()
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    _fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (_fd < 0)
        return;
    _notifier = std::make_unique<QSocketNotifier>(_fd, QSocketNotifier::Read);
    QObject::connect(_notifier.get(), &QSocketNotifier::activated, [this] {
        signalfd_siginfo info{};
        while (::read(_fd, &info, sizeof info) == ssize_t(sizeof info)) {
            if (_interrupted)
                continue;
            _interrupted = true;
            const int sig = int(info.ssi_signo);
            LogsNotifiter::instance()
                .addLog(QStringLiteral("tavlo-flash"),
                        QStringLiteral("Stopped by signal %1 (%2); no further command is sent.").arg(sig).arg(strsignal(sig)));
            if (_onInterrupt)
                _onInterrupt();
        }
    });
}

Interruption::~Interruption()
{
    _notifier.reset();
    if (_fd >= 0)
        ::close(_fd);
}
