#pragma once

#include <QString>

class DevicesModelNotifiter;

// What the update window and the device dialog say of the Tavlo's last
// update, by its serial number in the history: "Last updated 2 January 2027
// from 1.0:100 to 2.1:0417". Empty while it is looked up, for a Tavlo without
// a serial number (the port alone would not say it is the same unit), and
// for one the history holds no completed update of.
QString lastUpdateLine(const DevicesModelNotifiter &device);
