// tavlo-sim: starts a command beside emulated Tavlo devices and, when the
// command ends, prints one JSON line per device with what it received and holds.
//
//   tavlo-sim [--device DEVICE]... [--report FILE] -- COMMAND [ARGS...]
//
// DEVICE is "app" or "bootloader", then comma-separated options:
//   version=TEXT  pid=N  vid=N  usage-page=N  product=TEXT
//   delay=MS (reply delay)  leave=MS  return=MS  bootloader-return=MS (coming back in the bootloader only)
//   silent-at=N  silent-from=N  silent-type=BYTE  nak-at=N  nak-type=BYTE
//   split=BYTES  oversize=BYTES  unplug-at=N  unplug-type=BYTE  unplug-after=MS
//   no-return  elsewhere  jump-replies=N  linger (the old node stays silent, no hang-up)
//   double-at=N  double-type=BYTE (answer twice)  port=USB-PORT (e.g. 1-2.3)
//   keep-version (reports its old version after a restart)
//   back-after=MS (after an unplug-* fault, plugged in again this long after, in the mode it had)
//   arrive=MS (plugged in this long after the command started, as into a running station)
//   arrive=signal (plugged in when tavlo-sim receives SIGUSR1, one device per signal,
//     after the timed arrivals: a test plugs it in when it is ready for it)
//   serial=TEXT (its USB serial number in both modes; empty: none)  bootloader-serial=TEXT (in its bootloader)
//   openable-after=MS (its node is announced this long before it can be opened)
// Without --device one application-mode Tavlo is attached.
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

int number(const QString &text)
{
    bool ok = false;
    const int v = text.startsWith("0x") ? text.mid(2).toInt(&ok, 16) : text.toInt(&ok);
    if (!ok)
        usage(qPrintable("not a number: " + text));
    return v;
}

struct PlannedDevice
{
    TavloSim::DeviceConfig config;
    std::chrono::milliseconds arrive{-1}; // plugged in at the start when negative
    bool onSignal = false;                // plugged in at a SIGUSR1
};

PlannedDevice parseDevice(const QString &description)
{
    using namespace std::chrono;
    PlannedDevice planned;
    TavloSim::DeviceConfig &c = planned.config;
    const QStringList parts = description.split(',');
    if (parts[0] == "bootloader")
        c.bootloader = true;
    else if (parts[0] != "app")
        usage("a device is 'app' or 'bootloader'");
    for (const QString &option : parts.mid(1)) {
        const QString key = option.section('=', 0, 0);
        const QString value = option.section('=', 1);
        auto &f = c.faults;
        if (key == "version")
            c.version = value.toLatin1();
        else if (key == "pid")
            c.productId = quint16(number(value));
        else if (key == "vid")
            c.vendorId = quint16(number(value));
        else if (key == "usage-page")
            c.usagePage = quint16(number(value));
        else if (key == "product")
            c.product = value;
        else if (key == "delay")
            f.replyDelay = milliseconds(number(value));
        else if (key == "leave")
            c.leaveDelay = milliseconds(number(value));
        else if (key == "return")
            c.returnDelay = milliseconds(number(value));
        else if (key == "bootloader-return")
            c.bootloaderReturnDelay = milliseconds(number(value));
        else if (key == "silent-at")
            f.silentAt = number(value);
        else if (key == "silent-from")
            f.silentFrom = number(value);
        else if (key == "silent-type")
            f.silentType = number(value);
        else if (key == "nak-at")
            f.nakAt = number(value);
        else if (key == "nak-type")
            f.nakType = number(value);
        else if (key == "split")
            f.splitInto = number(value);
        else if (key == "oversize")
            f.oversizeTo = number(value);
        else if (key == "unplug-at")
            f.unplugAt = number(value);
        else if (key == "unplug-type")
            f.unplugType = number(value);
        else if (key == "unplug-after")
            f.unplugAfter = milliseconds(number(value));
        else if (key == "no-return")
            f.neverReturn = true;
        else if (key == "elsewhere")
            f.returnElsewhere = true;
        else if (key == "jump-replies")
            f.jumpReplies = number(value);
        else if (key == "linger")
            f.lingerOnLeave = true;
        else if (key == "keep-version")
            f.keepVersion = true;
        else if (key == "double-at")
            f.doubleAt = number(value);
        else if (key == "double-type")
            f.doubleType = number(value);
        else if (key == "port")
            c.port = value;
        else if (key == "back-after")
            f.backAfter = milliseconds(number(value));
        else if (key == "arrive" && value == "signal")
            planned.onSignal = true;
        else if (key == "arrive")
            planned.arrive = milliseconds(number(value));
        else if (key == "serial")
            c.serial = value;
        else if (key == "bootloader-serial")
            c.bootloaderSerial = value;
        else if (key == "openable-after")
            c.openableAfter = milliseconds(number(value));
        else
            usage(qPrintable("unknown device option: " + key));
    }
    return planned;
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
    std::vector<PlannedDevice> devices;
    QString reportFile;
    int commandAt = -1;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == "--") {
            commandAt = i + 1;
            break;
        }
        if (arg == "--device" && i + 1 < argc)
            devices.push_back(parseDevice(QString::fromLocal8Bit(argv[++i])));
        else if (arg == "--report" && i + 1 < argc)
            reportFile = QString::fromLocal8Bit(argv[++i]);
        else
            usage(qPrintable("unknown argument: " + arg));
    }
    if (commandAt < 0 || commandAt >= argc)
        usage("no command given");
    if (devices.empty())
        devices.emplace_back();

    TavloSim::Emulator emulator;
    std::vector<const PlannedDevice *> later, signalled;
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
        for (const PlannedDevice *device : later) {
            while (!ended && std::chrono::steady_clock::now() < start + device->arrive)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (ended)
                return;
            emulator.plug(device->config);
        }
        int plugged = 0;
        for (const PlannedDevice *device : signalled) {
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
