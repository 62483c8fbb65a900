#pragma once

#include "tavlo_record.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Emulated Tavlo devices on the real HID stack: a umockdev testbed with one
// udev device tree per device, a PTY behind each hidraw node, and a thread that
// plays the device side of the vendor protocol. The process that talks to the
// devices must run under umockdev's preload (umockdev-wrapper, or a child of
// the tavlo-sim launcher).
namespace TavloSim {

class Emulator
{
public:
    Emulator();
    ~Emulator();
    Emulator(const Emulator &) = delete;
    Emulator &operator=(const Emulator &) = delete;

    // Adds a device and plugs it in; the index names it from then on.
    int plug(const DeviceConfig &config);
    // Takes the device off the bus, as pulling the cable does.
    void unplug(int device);
    // Plugs a device that was unplugged (or that left and stays away) in
    // again, in the mode it had or in the one given.
    void replug(int device, std::optional<bool> inBootloader = std::nullopt);
    // How many hidraw nodes the machine has (64, as hidraw's minors); an
    // attachment that finds none free is on the bus without a node.
    void setNodeLimit(int limit);
    // Node numbers taken now: by attached devices and by host handles still
    // open on the nodes of devices that left.
    int nodesTaken() const;
    // Changes the faults of a device from the next command on.
    void setFaults(int device, const Faults &faults);

    DeviceRecord record(int device) const;
    int deviceCount() const;
    // Blocks the calling thread until predicate holds for the record, or the time
    // is up. The calling thread's event loop does not run meanwhile: a program
    // that still has to act needs QTRY_* instead. The time is a guard against
    // a hang, long enough for any machine however busy.
    bool waitFor(int device, const std::function<bool(const DeviceRecord &)> &predicate,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) const;

    // The testbed root: UMOCKDEV_DIR for processes started beside the devices.
    QString rootDir() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace TavloSim
