#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <string>
#include <umockdev.h>

#include "tavlo_protocol.h"

// The udev devices of one emulated Tavlo as hidapi and libudev look for them: a
// usb_device named after its USB port, its interface, a hid device with the
// report descriptor and a hidraw device naming the node.
namespace TavloSim {

// "/dev/hidrawN"
QByteArray hidrawNodeName(int node);

// Whether every program that listens to the testbed's announcements has room
// for one more. umockdev hands each announcement to every listener's socket
// and aborts when one has none: such a queue holds net.unix.max_dgram_qlen
// datagrams, 10 by default, where a kernel's netlink socket holds hundreds.
// A listener that does not read for a while (stopped by SIGSTOP, as a
// suspended laptop stops it) would end the emulator after a few plug-ins.
bool listenersHaveRoom(const QString &root);

// Who the device says it is at one attachment.
struct UdevIdentity
{
    quint16 vendorId = 0;
    quint16 productId = 0;
    quint16 usagePage = 0;
    quint16 usage = 0;
    QByteArray manufacturer;
    QByteArray product; // the mode's product string
    QByteArray serial;  // empty: none
    QByteArray port;    // the usb_device's name, "1-2.3"
    int node = 0;       // N of /dev/hidrawN; numbers the hid device as well
    int devnum = 0;     // the bus's number of this attachment
};

class UdevTree
{
public:
    // The usb_device, its interface and the hid device: all but the node.
    void addParents(UMockdevTestbed *testbed, const UdevIdentity &identity);
    // The hidraw device, listed only once its node serves: as the kernel makes
    // the node before it announces the device, a program that opens what it
    // has just enumerated finds the node there.
    void addHidraw(UMockdevTestbed *testbed, int node);
    // Announces the hidraw device again, now that it is whole (umockdev
    // announced it before its link to the hid device was there).
    void announceHidraw(UMockdevTestbed *testbed);
    // Deepest first, and unannounced: udev announces a removal only once the
    // device is gone, and umockdev can announce only a device that is still
    // there; a listener woken before the removal would see a device about to leave.
    void remove(UMockdevTestbed *testbed);

private:
    std::string _usb, _interface, _hid, _hidraw;
};

} // namespace TavloSim
