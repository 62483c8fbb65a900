// tavlo-sim: starts a command beside emulated Tavlo devices and, when the
// command ends, prints one JSON line per device with what it received and holds.
//
//   tavlo-sim [--device DEVICE]... [--report FILE] -- COMMAND [ARGS...]
//
// DEVICE is "app" or "bootloader", then comma-separated options, listed in
// tavlo_device_options.cpp (the same for tavlo-gadget on the real kernel).
// Without --device one application-mode Tavlo is attached.
#include "tavlo_device_options.h"
#include "tavlo_emulator.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr, "tavlo-sim: %s\nusage: tavlo-sim [--device DEVICE]... [--report FILE] -- COMMAND [ARGS...]\n", why);
    std::exit(2);
}

pid_t g_child = 0;
std::atomic<int> g_plugRequests{0};

void forward(int signal)
{
    if (g_child > 0)
        kill(g_child, signal);
}

void plugRequested(int)
{
    g_plugRequests.fetch_add(1);
}

} // namespace

int main(int argc, char **argv)
{
    // The testbed is built through umockdev's preload (it checks the devices it
    // adds through the redirected /sys), so the launcher runs under it as well
    // as the command it starts.
    if (!std::getenv("TAVLO_SIM_PRELOADED")) {
        QByteArray preload = "libumockdev-preload.so.0";
        if (const char *existing = std::getenv("LD_PRELOAD"); existing && *existing)
            preload += QByteArray(":") + existing;
        setenv("LD_PRELOAD", preload.constData(), 1);
        setenv("TAVLO_SIM_PRELOADED", "1", 1);
        execv("/proc/self/exe", argv);
        std::perror("tavlo-sim: re-exec");
        return 127;
    }
    QCoreApplication app(argc, argv); // only for Qt's string and JSON helpers
    std::vector<TavloSim::PlannedDevice> devices;
    QString reportFile;
    int commandAt = -1;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == "--") {
            commandAt = i + 1;
            break;
        }
        if (arg == "--device" && i + 1 < argc) {
            QString why;
            const auto planned = TavloSim::parseDevice(QString::fromLocal8Bit(argv[++i]), &why);
            if (!planned)
                usage(qPrintable(why));
            devices.push_back(*planned);
        } else if (arg == "--report" && i + 1 < argc)
            reportFile = QString::fromLocal8Bit(argv[++i]);
        else
            usage(qPrintable("unknown argument: " + arg));
    }
    if (commandAt < 0 || commandAt >= argc)
        usage("no command given");
    if (devices.empty())
        devices.emplace_back();

    TavloSim::Emulator emulator;
    std::vector<const TavloSim::PlannedDevice *> later, signalled;
    for (const auto &device : devices) {
        if (device.onSignal)
            signalled.push_back(&device);
        else if (device.arrive.count() < 0)
            emulator.plug(device.config);
        else
            later.push_back(&device);
    }
    std::signal(SIGUSR1, plugRequested);

    // The child inherits the preload and UMOCKDEV_DIR: it sees the testbed as /sys and /dev.
    unsetenv("TAVLO_SIM_PRELOADED");
    if (pid_t spawned; posix_spawnp(&spawned, argv[commandAt], nullptr, nullptr, argv + commandAt, environ) == 0) {
        g_child = spawned;
    } else {
        std::perror(argv[commandAt]);
        return 127;
    }
    std::signal(SIGINT, forward);
    std::signal(SIGTERM, forward);
    // Devices that arrive while the command runs, in the order of their times.
    std::stable_sort(later.begin(), later.end(), [](auto *a, auto *b) { return a->arrive < b->arrive; });
    std::atomic<bool> ended = false;
    std::thread arrivals([&] {
        const auto start = std::chrono::steady_clock::now();
        for (const TavloSim::PlannedDevice *device : later) {
            while (!ended && std::chrono::steady_clock::now() < start + device->arrive)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (ended)
                return;
            emulator.plug(device->config);
        }
        int plugged = 0;
        for (const TavloSim::PlannedDevice *device : signalled) {
            while (!ended && g_plugRequests.load() <= plugged)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (ended)
                return;
            emulator.plug(device->config);
            ++plugged;
        }
    });

    int status = 0;
    rusage usage{};
    while (wait4(g_child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    ended = true;
    arrivals.join();
    // What the command cost, for benchmarks: its own CPU, not the devices'.
    std::fprintf(stderr, "tavlo-sim: the command used %.3f s of user and %.3f s of system CPU time, at most %ld KiB of memory\n",
                 double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
                 double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6, usage.ru_maxrss);

    QByteArray lines;
    for (int i = 0; i < emulator.deviceCount(); ++i)
        lines += emulator.record(i).toJson(i).toUtf8() + '\n';
    std::fwrite(lines.constData(), 1, size_t(lines.size()), stdout);
    std::fflush(stdout);
    if (!reportFile.isEmpty()) {
        if (FILE *out = std::fopen(reportFile.toLocal8Bit().constData(), "w")) {
            std::fwrite(lines.constData(), 1, size_t(lines.size()), out);
            std::fclose(out);
        }
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
