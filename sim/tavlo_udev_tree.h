#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <string>
#include <umockdev.h>

// The udev devices of one emulated Tavlo as hidapi and libudev look for them: a
// usb_device named after its USB port, its interface, a hid device with the
// report descriptor and a hidraw device naming the node.
namespace TavloSim {

// Usage page and usage, one 64-byte input and one 64-byte output report.
QByteArray reportDescriptor(quint16 usagePage, quint16 usage);

// "/dev/hidrawN"
QByteArray hidrawNodeName(int node);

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
    // The hidraw device, listed and announced only once its node serves: as the
    // kernel makes the node before it announces the device, a program that opens
    // what it has just enumerated finds the node there.
    void addHidraw(UMockdevTestbed *testbed, int node);
    // Deepest first, and unannounced: udev announces a removal only once the
    // device is gone, and umockdev can announce only a device that is still
    // there; a listener woken before the removal would see a device about to leave.
    void remove(UMockdevTestbed *testbed);

private:
    std::string _usb, _interface, _hid, _hidraw;
};

} // namespace TavloSim
