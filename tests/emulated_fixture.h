#pragma once

#include "store/devices_notifiter.h"
#include "tavlo_emulator.h"

#include <QCoroTask>
#include <memory>

namespace TestSupport {

// A controller for the emulated device as the registry would make it from the
// device's enumeration entry, without going through the registry.
std::shared_ptr<DevicesModelNotifiter> controllerFor(const TavloSim::Emulator &emulator, int device);

// The device's enumeration entry, as hidapi gives it now.
std::optional<HidDeviceInfo> entryFor(const TavloSim::Emulator &emulator, int device);

// Ends a test beside emulated devices: the update waits end, the devices are
// unplugged, the registry emptied, every handle given back and the recorded
// versions forgotten, so that nothing of one test reaches the next.
// Ends the emulated devices once no call of a device's own thread is under way.
void endEmulatedDevices(std::unique_ptr<TavloSim::Emulator> &emulator);
void endEmulatedTest(std::unique_ptr<TavloSim::Emulator> &emulator);

// A device for a run that is stopped (SIGSTOP) for longer than the wait once
// pauseDue holds: across its jump, it is back in its bootloader a second
// after it left; across its proof (it starts in its bootloader), its answer to
// the version query after its restart comes a second late, within the stop.
TavloSim::DeviceConfig deviceForAPause(bool inTheProof);
bool pauseDue(const TavloSim::DeviceRecord &record, bool inTheProof);

template <typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

inline void run(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

} // namespace TestSupport
