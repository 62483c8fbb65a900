#pragma once

#include <QString>
#include <functional>

class DevicesModelNotifiter;

// What the update window and the device table say, and ask, before an image
// goes on a Tavlo that runs newer firmware than the image (or firmware whose
// version has no order against it): the owner is told before Start, asked
// once more after it, and the default answer keeps the Tavlo's firmware.
namespace OlderFirmware {

// Whether installing the loaded image on the device takes the owner's word.
bool needsAsking(const DevicesModelNotifiter &device);
// The note that names it ("The Tavlo runs 9.9:9999, newer than this firmware
// 2.1:0417."); empty when the image is not older.
QString note(const DevicesModelNotifiter &device);
// Asks about the device, named in the dialog as which ("Device: Tavlo at USB
// port 1-2"); onInstall runs only when the owner chose to install the older image.
void ask(const DevicesModelNotifiter &device, const QString &which, std::function<void()> onInstall);

} // namespace OlderFirmware
