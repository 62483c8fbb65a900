/*
 * Builds and removes the mock sysfs entries through which a host program discovers one emulated
 * Tavlo, and probes whether announcement listeners can take another datagram. The entries form a
 * chain, usb_device, interface, hid device, hidraw device, each created under the path returned
 * for the one before. Those paths are kept in the UdevTree, so addParents comes first, then
 * addHidraw, then announceHidraw, and remove uses the same paths to take the chain down.
 */
#include "tavlo_udev_tree.h"

#include <cstring>
#include <glob.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace TavloSim {

namespace {

// Both lists alternate name and value and end in a null pointer, as umockdev expects. They are
// taken by value because the call wants writable gchar pointers; these point into the vectors' own
// strings, which outlive the call. Returns the new device's sysfs path, or an empty string when
// umockdev gives none.
std::string addDevice(UMockdevTestbed *testbed, const char *subsystem, const QByteArray &name, const std::string &parent,
                      std::vector<QByteArray> attrs, std::vector<QByteArray> props)
{
    std::vector<gchar *> a, p;
    for (auto &s : attrs)
        a.push_back(s.data());
    a.push_back(nullptr);
    for (auto &s : props)
        p.push_back(s.data());
    p.push_back(nullptr);
    gchar *path = umockdev_testbed_add_devicev(testbed, subsystem, name.constData(), parent.empty() ? nullptr : parent.c_str(),
                                               a.data(), p.data());
    std::string out = path ? path : "";
    g_free(path);
    return out;
}

} // namespace

QByteArray hidrawNodeName(int node)
{
    return "/dev/hidraw" + QByteArray::number(node);
}

bool listenersHaveRoom(const QString &root)
{
    // A socket connected to a listener polls writable only while the
    // listener's queue is below its limit.
    const QByteArray pattern = root.toLocal8Bit() + "/event[0-9]*";
    glob_t listeners{};
    bool room = true;
    if (glob(pattern.constData(), GLOB_NOSORT, nullptr, &listeners) == 0) {
        for (size_t i = 0; room && i < listeners.gl_pathc; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // A probe that cannot be made says nothing about the listener, so it leaves the answer
            // as it was.
            if (fd < 0)
                continue;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The structure starts zeroed and one byte is held back, so the path stays terminated
            // even when it is cut.
            std::strncpy(address.sun_path, listeners.gl_pathv[i], sizeof address.sun_path - 1);
            // A failed connect, as to a socket file whose program has ended, does not count as a
            // full queue.
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
                pollfd p{fd, POLLOUT, 0};
                // The zero timeout makes this a snapshot: a full queue gives 0 at once, and the
                // loop stops at the first one.
                room = ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
            }
            ::close(fd);
        }
    }
    globfree(&listeners);
    return room;
}

void UdevTree::addParents(UMockdevTestbed *testbed, const UdevIdentity &id)
{
    const QByteArray &usbName = id.port;
    // Port "1-2.3" gives devpath "2.3" here and busnum "1" below.
    const QByteArray devpath = usbName.mid(usbName.indexOf('-') + 1);
    const QByteArray hex4vid = QByteArray::number(id.vendorId, 16).rightJustified(4, '0');
    const QByteArray hex4pid = QByteArray::number(id.productId, 16).rightJustified(4, '0');
    const QByteArray hidId = "0003:0000" + hex4vid.toUpper() + ":0000" + hex4pid.toUpper();
    const QByteArray hidName = id.manufacturer + ' ' + id.product;
    _usb = addDevice(testbed, "usb", usbName, {},
                     {"idVendor", hex4vid, "idProduct", hex4pid, "manufacturer", id.manufacturer, "product", id.product, "serial",
                      id.serial, "bcdDevice", "0100", "busnum", usbName.left(usbName.indexOf('-')), "devpath", devpath, "devnum",
                      QByteArray::number(id.devnum)},
                     {"DEVTYPE", "usb_device"});
    _interface = addDevice(testbed, "usb", usbName + ":1.0", _usb, {"bInterfaceNumber", "00"}, {"DEVTYPE", "usb_interface"});
    const QByteArray uevent = "DRIVER=hid-generic\nHID_ID=" + hidId + "\nHID_NAME=" + hidName + "\nHID_UNIQ=" + id.serial + "\n";
    // With vendor 0x1209, product 0x005C and node 0 the name is "0003:1209:005C.0001"; the node
    // number in the suffix keeps two devices of the same model apart.
    _hid = addDevice(testbed, "hid",
                     hidId.mid(0, 4) + ':' + hex4vid.toUpper() + ':' + hex4pid.toUpper() + '.'
                         + QByteArray::number(id.node + 1).rightJustified(4, '0'),
                     _interface, {"uevent", uevent},
                     {"DRIVER", "hid-generic", "HID_ID", hidId, "HID_NAME", hidName, "HID_UNIQ", id.serial});
    QByteArray descriptor = reportDescriptor(id.usagePage, id.usage);
    umockdev_testbed_set_attribute_binary(testbed, _hid.c_str(), "report_descriptor",
                                          reinterpret_cast<guint8 *>(descriptor.data()), int(descriptor.size()));
}

void UdevTree::addHidraw(UMockdevTestbed *testbed, int node)
{
    // hidapi reads the descriptor through the hidraw device's "device" link to its parent.
    _hidraw = addDevice(testbed, "hidraw", "hidraw" + QByteArray::number(node), _hid, {"dev", "241:" + QByteArray::number(node)},
                        {"DEVNAME", hidrawNodeName(node)});
    umockdev_testbed_set_attribute_link(testbed, _hidraw.c_str(), "device", "..");
}

void UdevTree::announceHidraw(UMockdevTestbed *testbed)
{
    umockdev_testbed_uevent(testbed, _hidraw.c_str(), "add");
}

void UdevTree::remove(UMockdevTestbed *testbed)
{
    for (const std::string *path : {&_hidraw, &_hid, &_interface, &_usb})
        umockdev_testbed_remove_device(testbed, path->c_str());
}

} // namespace TavloSim
