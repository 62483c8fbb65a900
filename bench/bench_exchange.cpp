// Per-exchange overhead of the transport, CPU while a reply never comes, and
// CPU of the idle program. Runs under umockdev-wrapper (see bench/run).
#include "bench_support.h"
#include "common/hid_device.h"
#include "common/timing.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QTimer>
#include <cstdio>

using namespace Bench;
using namespace TavloSim;
using namespace TestSupport;
using namespace std::chrono_literals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int exchanges = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
    timing().pollingInterval = std::chrono::hours(1); // no registry passes during the first two parts
    DevicesNotifier::instance();
    Emulator emu;
    DeviceConfig bl;
    bl.bootloader = true;
    emu.plug(bl);
    auto controller = controllerFor(emu, 0);
    ConfigNotifier::instance();
    QByteArray path = emu.record(0).node.toLatin1();

    // 1. One acknowledged exchange: the program, then plain blocking hidapi, interleaved in rounds.
    std::vector<double> program, minimal;
    MinimalLoop loop(path);
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < exchanges / 10; ++i) {
            const auto t0 = Clock::now();
            const bool ok = run(controller->protocol._sendCommand(CmdType::usbHidBlVerify, {}));
            program.push_back(micros(Clock::now() - t0));
            if (!ok)
                return std::fprintf(stderr, "program exchange failed\n"), 1;
        }
        for (int i = 0; i < exchanges / 10; ++i) {
            const auto t0 = Clock::now();
            if (!loop.exchange(0xC3, {}, 0))
                return std::fprintf(stderr, "minimal exchange failed\n"), 1;
            minimal.push_back(micros(Clock::now() - t0));
        }
        LogsNotifiter::instance().clearLogs();
    }
    const double mp = median(program), mm = median(minimal);
    std::printf("exchange: program median %.1f us, minimal hidapi loop median %.1f us, overhead %.1f us, ratio %.3f (%d "
                "exchanges each)\n",
                mp, mm, mp - mm, mp / mm, int(program.size()));

    // 2. A reply that never comes: one whole 5-second attempt of the device layer.
    Faults silent;
    silent.silentFrom = 1;
    emu.setFaults(0, silent);
    run(controller->protocol._sendCommandNoWait(CmdType::usbHidBlVerify, {}));
    {
        const double cpu0 = threadCpuSeconds();
        const auto t0 = Clock::now();
        const auto received = run(controller->model.hidDevice->receiveReport(64, 5000));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = threadCpuSeconds() - cpu0;
        std::printf("silent device: %s after %.2f s, CPU %.3f s = %.2f%% of one core\n",
                    received.status == HidDevice::Received::Timeout ? "time-out" : "unexpected result", wall, cpu,
                    100 * cpu / wall);
    }

    // 3. The idle program: the registry polls once a second with one application-mode device attached.
    timing().pollingInterval = 1000ms;
    controller.reset();
    emu.unplug(0);
    emu.plug({});
    run(DevicesNotifier::instance().getHidDevices()); // registers it; the chain of passes goes on by itself
    QTimer settle;
    run([]() -> QCoro::Task<> { co_await QCoro::sleepFor(1500ms); }());
    {
        const double cpu0 = threadCpuSeconds();
        const auto t0 = Clock::now();
        run([](int s) -> QCoro::Task<> { co_await QCoro::sleepFor(std::chrono::seconds(s)); }(idleSeconds));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = threadCpuSeconds() - cpu0;
        std::printf("idle: %zu device(s) registered, CPU %.4f s over %.1f s = %.3f%% of one core\n",
                    DevicesNotifier::instance().devices().size(), cpu, wall, 100 * cpu / wall);
    }
    return 0;
}
