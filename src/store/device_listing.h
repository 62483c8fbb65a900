#pragma once

#include <QJsonObject>

class DevicesModelNotifiter;

// One attached device as tavlo-flash list --json gives it: path, USB port,
// IDs, mode, serial number, product and version (none for a device that did
// not answer its version query; "(permission denied)" for one this user may
// not open). A report to send carries the same lines.
QJsonObject deviceListing(const DevicesModelNotifiter &device);
