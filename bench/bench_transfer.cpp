// Transfer time of whole images through the update procedure against the
// emulated device, compared in the same run with the minimal hidapi loop doing
// the same exchanges, and the lateness of the event loop during the transfer.
#include "bench_support.h"
#include "common/timing.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>
#include <cstdio>

using namespace Bench;
using namespace TavloSim;
using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

QByteArray image(qsizetype size)
{
    QByteArray out(size, '\0');
    quint32 s = 12345;
    for (auto &c : out) {
        s = s * 1103515245u + 12345u;
        c = char(s >> 16);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    timing().pollingInterval = std::chrono::hours(1);
    DevicesNotifier::instance();
    ConfigNotifier &config = ConfigNotifier::instance();
    // The shipped image, whose load starts with the settings, must be in
    // before the image below is set: arriving later, it would replace it in
    // the middle of the first transfer.
    QCoro::waitFor(config.loadMyBinaryFile());
    const std::vector<qsizetype> sizes =
        argc > 1 ? std::vector<qsizetype>{qsizetype(std::atoll(argv[1]))} : std::vector<qsizetype>{64 << 10, 1 << 20};

    std::printf("| image | reply delay | program | minimal hidapi loop | ratio | event loop lateness p99 / max |\n");
    std::printf("|---|---|---|---|---|---|\n");
    // Each case runs three times, the minimal loop and the program alternating,
    // and the medians are compared: how fast the emulated bus passes a reply on
    // varies from run to run on these machines (see docs/benchmarks.md).
    const int rounds =
        qEnvironmentVariableIntValue("TAVLO_BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("TAVLO_BENCH_ROUNDS") : 3;
    for (const int delayMs : {0, 1}) {
        for (const qsizetype size : sizes) {
            Emulator emu;
            DeviceConfig bl;
            bl.bootloader = true;
            bl.faults.replyDelay = std::chrono::milliseconds(delayMs);
            emu.plug(bl);
            auto controller = controllerFor(emu, 0);
            config.firmwareData = image(size);
            config.sRamSize = 5120;
            config.firmwareWriteAddress = 0x800;

            std::vector<double> minimalTimes, programTimes, lateness;
            for (int round = 0; round < rounds; ++round) {
                {
                    // Closed again before the program runs, so that only one handle is open.
                    MinimalLoop loop(emu.record(0).node.toLatin1());
                    const auto m0 = Clock::now();
                    if (!loop.transfer(config.firmwareData, 5120, 0x800))
                        return std::fprintf(stderr, "minimal transfer failed\n"), 1;
                    minimalTimes.push_back(std::chrono::duration<double>(Clock::now() - m0).count());
                }

                // A timer every 5 ms measures how late the event loop serves it.
                QTimer probe;
                probe.setTimerType(Qt::PreciseTimer);
                auto last = Clock::now();
                QObject::connect(&probe, &QTimer::timeout, [&] {
                    const auto now = Clock::now();
                    lateness.push_back(std::max(0.0, micros(now - last) / 1000.0 - 5.0));
                    last = now;
                });
                probe.start(5);
                // TAVLO_BENCH_TRACE=1 prints the time of each sixteenth of the transfer.
                int sixteenth = 0;
                auto t16 = Clock::now();
                auto trace = controller->subscribe([&] {
                    const int now = int(controller->model.progress * 16);
                    if (now == sixteenth || !qEnvironmentVariableIsSet("TAVLO_BENCH_TRACE"))
                        return;
                    std::printf("  %2d/16 %.3f s\n", now, std::chrono::duration<double>(Clock::now() - t16).count());
                    sixteenth = now;
                    t16 = Clock::now();
                });
                const auto p0 = Clock::now();
                const bool ok = run(controller->setLocaladdress()) && run(controller->writeFirmware());
                programTimes.push_back(std::chrono::duration<double>(Clock::now() - p0).count());
                probe.stop();
                if (!ok || emu.record(0).flash != config.firmwareData)
                    return std::fprintf(stderr, "program transfer failed: %s, %lld bytes on the device of %lld\n",
                                        ok ? "sent" : "not sent", qint64(emu.record(0).flash.size()),
                                        qint64(config.firmwareData.size())),
                           1;
                LogsNotifiter::instance().clearLogs();
            }
            const double program = median(programTimes), minimal = median(minimalTimes);
            std::printf("| %lld KiB | %d ms | %.3f s | %.3f s | %.3f | %.2f ms / %.2f ms |\n", (long long)(size >> 10), delayMs,
                        program, minimal, program / minimal, percentile(lateness, 0.99),
                        lateness.empty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()));
            std::fflush(stdout);
        }
    }
    return 0;
}
