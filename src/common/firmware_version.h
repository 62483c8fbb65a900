#pragma once

#include <QString>

// The order of the Tavlo's version texts: "MAJOR.MINOR[.PATCH…]", then ":"
// and the build, as a device reports its firmware and an image carries it.
// Parts are compared as numbers, left to right, then the build; where one
// text runs out first, the longer is the newer (as the Linux firmware
// service orders versions). Every decision of whether to install an image on
// a unit goes through here.
namespace FirmwareVersion {

enum class Order { Older, Same, Newer, Unordered };

// How a stands against b; Unordered when either is not of the form.
Order compare(const QString &a, const QString &b);

// Whether a device's version text says nothing of what it runs: a device
// that gave no answer ("0.0", "(no answer)"), a bootloader without a
// recorded version ("0.0:0"), nothing at all.
bool saysNothing(const QString &deviceVersion);

// How an image's version stands against what a unit reports: a unit that
// says nothing runs something older than any image.
Order imageAgainstDevice(const QString &imageVersion, const QString &deviceVersion);

} // namespace FirmwareVersion
