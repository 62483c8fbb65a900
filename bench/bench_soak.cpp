// The plug-and-unplug soak for longer: resident memory and descriptors before
// and after many cycles while the registry polls.
#include "common/hid_device.h"
#include "common/timing.h"
#include "emulated_fixture.h"
#include "soak_cycle.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"

#include <QCoreApplication>
#include <cstdio>
#include <fstream>
#include <string>

using namespace TavloSim;
using namespace TestSupport;
using namespace std::chrono_literals;

namespace {
// Takes the number after the six characters of "VmRSS:"; stol skips the blanks and stops at the
// unit. Without such a line the result is 0.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 5000;
    timing().pollingInterval = 5ms;
    timing().pauseAfterReadTimeout = 20ms;
    ConfigNotifier::instance().receiveTimeout = 200;
    Emulator emu;
    DeviceConfig c;
    c.faults.replyDelay = 8ms;
    const int device = emu.plug(c);
    DevicesNotifier &registry = DevicesNotifier::instance();
    // Waits at most about 2 s for the registry to empty and the device handles to close, then 100
    // ms more. It returns even if they have not, and qWait keeps the event loop running meanwhile.
    const auto settle = [&] {
        for (int i = 0; i < 200 && (!registry.devices().empty() || HidDevice::openDeviceCount() > 0); ++i)
            QTest::qWait(10);
        QTest::qWait(100);
    };
    // A first round, so that one-time allocations are out of the figures.
    plugCycles(emu, device, 200, 1);
    // Both readings are taken in the same state, with the device unplugged and the log cleared, so
    // that their difference comes from the cycles alone.
    emu.unplug(device);
    settle();
    LogsNotifiter::instance().clearLogs();
    const long rssBefore = residentKiB();
    const int fdsBefore = openDescriptors();

    plugCycles(emu, device, cycles, 2);
    emu.unplug(device);
    settle();
    // Counted before the log is cleared, since the report needs the number afterwards.
    const size_t lines = LogsNotifiter::instance().logs().size();
    LogsNotifiter::instance().clearLogs(); // the log grows by design; the rest must not
    settle();
    // Gives descriptors up to 5 s to fall back to the earlier count; after that the report shows
    // whatever is still open.
    for (int i = 0; i < 100 && openDescriptors() > fdsBefore; ++i)
        QTest::qWait(50);
    const long rssAfter = residentKiB();
    std::printf("soak: %d cycles, resident %ld KiB before, %ld KiB after (%+ld KiB, log of %zu lines cleared), "
                "descriptors %d before, %d after, open devices %d\n",
                cycles, rssBefore, rssAfter, rssAfter - rssBefore, lines, fdsBefore, openDescriptors(),
                HidDevice::openDeviceCount());
    return 0;
}
