#include "emulated_fixture.h"

#include "common/hid_device.h"
#include "common/hid_worker.h"
#include "store/update_flow.h"
#include "test_support.h"

#include <QTest>

#include <hidapi.h>

namespace TestSupport {

// Gives nothing when no path matches; when hidapi lists the node more than once, the last entry
// wins.
std::optional<HidDeviceInfo> entryFor(const TavloSim::Emulator &emulator, int device)
{
    const QByteArray node = emulator.record(device).node.toLatin1();
    std::optional<HidDeviceInfo> found;
    hid_device_info *list = hid_enumerate(0, 0);
    for (auto *e = list; e; e = e->next) {
        if (node == e->path)
            found = HidDeviceInfo::fromHidapi(*e);
    }
    hid_free_enumeration(list);
    return found;
}

std::shared_ptr<DevicesModelNotifiter> controllerFor(const TavloSim::Emulator &emulator, int device)
{
    const auto entry = entryFor(emulator, device);
    return entry ? DevicesModelNotifiter::create(DeviceModel(*entry)) : nullptr;
}

void endEmulatedDevices(std::unique_ptr<TavloSim::Emulator> &emulator)
{
    // An open or a write on a device's own thread talks to the emulator
    // through umockdev's socket, which aborts the process when the emulator
    // has gone meanwhile: none may be under way when it goes. (No new one
    // starts here: they are handed over from this thread only.)
    QTRY_COMPARE_WITH_TIMEOUT(HidWorker::callsUnderWay(), 0, 10000);
    emulator.reset();
}

void endEmulatedTest(std::unique_ptr<TavloSim::Emulator> &emulator)
{
    UpdateFlow::cancelBootloaderWait();
    endEmulatedDevices(emulator);
    DevicesNotifier::instance().clearDevices();
    // Reads cut off by the unplug end on their own; none may outlive the test.
    QTRY_COMPARE_WITH_TIMEOUT(HidDevice::openDeviceCount(), 0, guardMs);
    QTest::qWait(150);
    DevicesModelNotifiter::oldVersion.clear();
}

TavloSim::DeviceConfig deviceForAPause(bool inTheProof)
{
    using namespace std::chrono_literals;
    TavloSim::DeviceConfig d;
    if (inTheProof) {
        d.bootloader = true;
        // Address 1, transfer 2 to 337, verify 338, restart 339, then the version query.
        d.faults.delayAt = 340;
        d.faults.replyDelay = 1000ms;
    } else {
        d.returnDelay = 1000ms; // after the wait has begun
    }
    return d;
}

bool pauseDue(const TavloSim::DeviceRecord &record, bool inTheProof)
{
    return inTheProof ? record.restarts == 1 && record.received.size() >= 340 : record.jumps == 1;
}

} // namespace TestSupport
