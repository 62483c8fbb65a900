// tavlo-gadget: one Tavlo on a real kernel's USB stack, for the real-kernel
// tests in a guest with dummy_hcd. It makes a USB gadget with one HID
// interface, binds it to a UDC, and answers the host's output reports with the
// emulator's own protocol step (playReport), so that the umockdev emulation
// and this one answer alike. A jump and a restart take the gadget off the bus
// and bring it back with the other mode's product string and serial number,
// as a real Tavlo re-enumerates; the faults are the emulator's.
//
//   tavlo-gadget --udc UDC --name NAME [--index N] [--record FILE] DEVICE
//
// DEVICE is described as for tavlo-sim (tavlo_device_options.cpp). It prints
// "bound" once the device is first on the bus; on SIGTERM or SIGINT it writes
// its record (tavlo-sim's JSON line) to FILE, takes the gadget apart and ends.
#include "tavlo_device_options.h"
#include "tavlo_gadget_usb.h"
#include "tavlo_protocol.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace TavloSim;

std::atomic<bool> g_stop{false};

void onSignal(int)
{
    g_stop = true;
}

class Tavlo
{
public:
    Tavlo(UsbGadget &gadget, const DeviceConfig &config, int index)
        : _gadget(gadget), _config(config), _faults(config.faults), _index(index)
    {
        _record.version = config.version;
        _record.inBootloader = config.bootloader;
        _record.clockOriginUs = std::chrono::duration_cast<std::chrono::microseconds>(_start.time_since_epoch()).count();
    }

    GadgetIdentity identity() const
    {
        return {_config.vendorId, _config.productId, _config.manufacturer.toUtf8(),
                product(),        serial(),          reportDescriptor(_config.usagePage, _config.usage)};
    }

    void run()
    {
        attach();
        std::printf("bound\n");
        std::fflush(stdout);
        if (_faults.unplugAfter)
            at(*_faults.unplugAfter, [this, session = _session] {
                if (session == _session)
                    pull();
            });
        std::thread reader([this] { readReports(); });
        std::thread writer([this] { writeReports(); });
        reader.detach(); // each may wait in the kernel for the host; the process ends around them
        writer.detach();
        std::unique_lock lock(_mutex);
        while (!g_stop) {
            const auto due = _timers.empty() ? Clock::now() + std::chrono::milliseconds(50) : _timers.begin()->first;
            _wake.wait_until(lock, std::min(due, Clock::now() + std::chrono::milliseconds(50)),
                             [&] { return !_received.empty() || g_stop; });
            while (!_received.empty()) {
                const QByteArray report = _received.front();
                _received.pop_front();
                play(report);
            }
            while (!_timers.empty() && _timers.begin()->first <= Clock::now()) {
                const auto call = _timers.begin()->second;
                _timers.erase(_timers.begin());
                call();
            }
        }
    }

    QString recordJson() const
    {
        std::lock_guard lock(_mutex);
        return _record.toJson(_index);
    }

private:
    QByteArray product() const { return (_record.inBootloader ? _config.bootloaderProduct : _config.product).toUtf8(); }
    QByteArray serial() const
    {
        const std::optional<QString> &s =
            _record.inBootloader && _config.bootloaderSerial ? _config.bootloaderSerial : _config.serial;
        return s ? s->toUtf8() : QByteArray("TAVLO-") + QByteArray::number(_index);
    }
    qint64 nowUs() const { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - _start).count(); }

    // Called with the lock held, as every timer is.
    void at(std::chrono::milliseconds delay, std::function<void()> call)
    {
        _timers.emplace(Clock::now() + delay, std::move(call));
        _wake.notify_all();
    }

    void attach()
    {
        _gadget.setStrings(product(), serial());
        _gadget.bind();
        _record.attached = true;
        _record.plugCount++;
        _record.arrivals.push_back({nowUs(), -1, _record.inBootloader});
    }

    void detach()
    {
        ++_session;
        _gadget.unbind();
        _replies.clear();
        _record.attached = false;
        _wake.notify_all();
    }

    void pull()
    {
        detach();
        if (_faults.backAfter)
            at(*_faults.backAfter, [this, away = _session] {
                if (away == _session && !_record.attached)
                    attach();
            });
    }

    void changeMode(bool toBootloader, bool now)
    {
        auto leave = [this, toBootloader, session = _session] {
            if (session != _session)
                return;
            detach();
            if (_faults.neverReturn)
                return;
            const auto delay = toBootloader ? _config.bootloaderReturnDelay.value_or(_config.returnDelay) : _config.returnDelay;
            at(delay, [this, toBootloader, away = _session] {
                if (away != _session || _record.attached)
                    return;
                _record.inBootloader = toBootloader;
                attach();
            });
        };
        if (now)
            leave();
        else
            at(_config.leaveDelay, leave);
    }

    void play(const QByteArray &report)
    {
        // usbhid takes the report number off: what arrives is the report alone.
        if (report.size() != 64 || report.startsWith('\0'))
            _record.reportsMalformed++;
        const Step step = playReport(_protocol, _record, _faults, _config.reportSize, report, nowUs());
        if (!step.reports.empty()) {
            auto send = [this, session = _session, reports = step.reports] {
                if (session != _session)
                    return;
                for (const QByteArray &r : reports)
                    _replies.push_back(r);
                _wake.notify_all();
            };
            if (step.delayed)
                at(_faults.replyDelay, send);
            else
                send();
        }
        switch (step.bus) {
        case BusMove::Stay: break;
        case BusMove::Unplug: pull(); break;
        case BusMove::Jump: changeMode(true, false); break;
        case BusMove::JumpAtOnce: changeMode(true, true); break;
        case BusMove::Restart: changeMode(false, false); break;
        }
    }

    // The OUT endpoint: a report is taken from the host exactly when this
    // reads one; a hung unit stops reading, and the host's write then waits.
    void readReports()
    {
        while (!g_stop) {
            {
                std::unique_lock lock(_mutex);
                if (!takesReport(_protocol, _faults)) {
                    _wake.wait_for(lock, std::chrono::milliseconds(100));
                    continue;
                }
            }
            const QByteArray report = _gadget.readReport();
            if (report.isEmpty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::lock_guard lock(_mutex);
            _received.push_back(report);
            _wake.notify_all();
        }
    }

    // The IN endpoint: each reply waits until the host has read it.
    void writeReports()
    {
        while (!g_stop) {
            QByteArray report;
            unsigned session = 0;
            {
                std::unique_lock lock(_mutex);
                _wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return !_replies.empty() || g_stop; });
                if (_replies.empty())
                    continue;
                report = _replies.front();
                session = _session;
            }
            const bool taken = _gadget.writeReport(report);
            std::lock_guard lock(_mutex);
            if (session == _session && !_replies.empty() && (taken || !_record.attached))
                _replies.pop_front();
            else if (!taken)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    UsbGadget &_gadget;
    const DeviceConfig _config;
    const Faults _faults;
    const Clock::time_point _start = Clock::now();
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    DeviceRecord _record;
    ProtocolState _protocol;
    const int _index;
    unsigned _session = 0;
    std::deque<QByteArray> _received;
    std::deque<QByteArray> _replies;
    std::multimap<Clock::time_point, std::function<void()>> _timers;
};

[[noreturn]] void usage(const QString &why)
{
    std::fprintf(stderr, "tavlo-gadget: %s\nusage: tavlo-gadget --udc UDC --name NAME [--index N] [--record FILE] DEVICE\n",
                 qPrintable(why));
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    std::string udc, name;
    QString recordFile, description = QStringLiteral("app");
    int index = 0;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        const bool more = i + 1 < argc;
        if (arg == "--udc" && more)
            udc = argv[++i];
        else if (arg == "--name" && more)
            name = argv[++i];
        else if (arg == "--record" && more)
            recordFile = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--index" && more)
            index = QByteArray(argv[++i]).toInt();
        else if (!arg.startsWith("--"))
            description = QString::fromLocal8Bit(arg);
        else
            usage(QStringLiteral("unknown argument: ") + QString::fromLocal8Bit(arg));
    }
    if (udc.empty() || name.empty())
        usage(QStringLiteral("--udc and --name are needed"));
    QString why;
    const std::optional<PlannedDevice> planned = parseDevice(description, &why);
    if (!planned)
        usage(why);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    auto gadget = std::make_unique<UsbGadget>(name, udc);
    Tavlo tavlo(*gadget, planned->config, index);
    if (!gadget->setUp(tavlo.identity())) {
        std::fprintf(stderr, "tavlo-gadget: %s\n", qPrintable(gadget->failure()));
        return 1;
    }
    tavlo.run();
    if (!recordFile.isEmpty()) {
        if (FILE *out = std::fopen(recordFile.toLocal8Bit().constData(), "w")) {
            std::fprintf(out, "%s\n", tavlo.recordJson().toUtf8().constData());
            std::fclose(out);
        }
    }
    std::fflush(stdout);
    // Taken apart while the reading and writing threads may still wait in
    // the kernel: they end with the process, which skips their destructors.
    gadget.reset();
    _exit(0);
}
