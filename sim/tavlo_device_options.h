#pragma once

#include "tavlo_record.h"

#include <QString>
#include <chrono>
#include <optional>

// A device as the command lines of tavlo-sim and tavlo-gadget describe it:
// "app" or "bootloader", then comma-separated options, the same for both
// emulations (listed in tavlo_device_options.cpp).
namespace TavloSim {

struct PlannedDevice
{
    DeviceConfig config;
    std::chrono::milliseconds arrive{-1}; // plugged in at the start when negative
    bool onSignal = false;                // tavlo-sim: plugged in at a SIGUSR1
};

// The device; nothing, with the reason in why, for a description that does not read.
std::optional<PlannedDevice> parseDevice(const QString &description, QString *why = nullptr);

} // namespace TavloSim
