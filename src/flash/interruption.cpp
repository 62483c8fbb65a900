#include "interruption.h"

#include "store/logs_notifiter.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int sig)
{
    const char b = char(sig);
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &b, 1);
}

} // namespace

Interruption::Interruption()
{
    ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK);
    _notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(_notifier.get(), &QSocketNotifier::activated, [this] {
        char sig = 0;
        while (::read(g_signalPipe[0], &sig, 1) > 0) {
            if (_interrupted)
                continue;
            _interrupted = true;
            LogsNotifiter::instance().addLog(
                QStringLiteral("tavlo-flash"),
                QStringLiteral("Stopped by signal %1 (%2); no further command is sent.").arg(int(sig)).arg(strsignal(sig)));
            if (_onInterrupt)
                _onInterrupt();
        }
    });
    struct sigaction action
    {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}

Interruption::~Interruption() = default;
