/*
 * Builds one USB HID gadget through configfs and FunctionFS, and moves its 64-byte reports between
 * the host and the calling program. setUp must succeed first: it makes the directories, hands the
 * descriptors to the kernel, opens the endpoints and starts a control thread. After that bind and
 * unbind put the gadget on the bus and take it off, and setStrings can change its identity in
 * between. The control thread answers the host on ep0 and keeps _enabled, shared under _mutex,
 * which decides whether readReport waits and whether writeReport refuses.
 */
#include "tavlo_gadget_usb.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TavloSim {

namespace {

const std::string configfs = "/sys/kernel/config/usb_gadget/";

// USB descriptors are little-endian whatever the machine is: 64 goes out as 40 00 in hex.
void le16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

void le32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// Interface, HID class descriptor, interrupt IN and OUT endpoints of 64
// bytes, polled every millisecond (bInterval 1 at full speed, 4 at high speed).
QByteArray speedDescriptors(const QByteArray &hid, quint8 interval)
{
    QByteArray d;
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    d += QByteArray::fromRawData("\x09\x04\x00\x00\x02\x03\x00\x00\x00", 9);
    d += hid;
    const auto endpoint = [&](quint8 address) {
        d.append(char(7));
        d.append(char(USB_DT_ENDPOINT));
        d.append(char(address));
        d.append(char(USB_ENDPOINT_XFER_INT));
        le16(d, 64);
        d.append(char(interval));
    };
    // The order matters: FunctionFS numbers its endpoint files by it, so IN becomes ep1 and OUT
    // ep2, as setUp opens them.
    endpoint(1 | USB_DIR_IN);
    endpoint(2 | USB_DIR_OUT);
    return d;
}

} // namespace

// Only works out paths; nothing is made until setUp. The paths are built from _name because name
// has been moved from by then, so _name must stay declared before them. A name of "t0" gives
// /sys/kernel/config/usb_gadget/t0 and /run/tavlo-gadget/t0.
UsbGadget::UsbGadget(std::string name, std::string udc)
    : _name(std::move(name)), _udc(std::move(udc)), _gadget(configfs + _name), _functionfs("/run/tavlo-gadget/" + _name)
{}

bool UsbGadget::write(const std::string &file, const QByteArray &text)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
    // Saved before close, which may overwrite errno.
    const int reason = errno;
    if (fd >= 0)
        ::close(fd);
    // The first failure is kept, so that a later one that merely follows from it does not hide the
    // cause. It also lets setUp make a run of writes and look at _failure once after them.
    if (!ok && _failure.isEmpty())
        _failure = QStringLiteral("%1: %2").arg(QString::fromStdString(file), QString::fromLocal8Bit(std::strerror(reason)));
    return ok;
}

bool UsbGadget::setUp(const GadgetIdentity &id)
{
    // Parents come before their children, as mkdir makes one level at a time. configfs fills each
    // new directory with the attribute files written below. A directory left from an earlier run
    // is accepted and reused.
    for (const std::string &dir : {_gadget, _gadget + "/strings/0x409", _gadget + "/configs/c.1",
                                   _gadget + "/configs/c.1/strings/0x409", _gadget + "/functions/ffs." + _name}) {
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            _failure = QStringLiteral("cannot make %1: %2")
                           .arg(QString::fromStdString(dir), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    write(_gadget + "/idVendor", "0x" + QByteArray::number(id.vendorId, 16));
    write(_gadget + "/idProduct", "0x" + QByteArray::number(id.productId, 16));
    write(_gadget + "/bcdDevice", "0x0100");
    write(_gadget + "/bcdUSB", "0x0200");
    write(_gadget + "/strings/0x409/manufacturer", id.manufacturer);
    setStrings(id.product, id.serial);
    write(_gadget + "/configs/c.1/strings/0x409/configuration", "Tavlo");
    write(_gadget + "/configs/c.1/MaxPower", "100");
    if (!_failure.isEmpty())
        return false;

    ::mkdir("/run/tavlo-gadget", 0755);
    ::mkdir(_functionfs.c_str(), 0755);
    // The mount source is the instance name, the part after "ffs." in the function's directory, so
    // that directory has to exist by now.
    if (::mount(_name.c_str(), _functionfs.c_str(), "functionfs", 0, nullptr) != 0) {
        _failure = QStringLiteral("cannot mount functionfs %1: %2")
                       .arg(QString::fromStdString(_name), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    _ep0 = ::open((_functionfs + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (_ep0 < 0) {
        _failure = QStringLiteral("cannot open ep0: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Both descriptors are kept as members because serveControl sends them again when the host
    // asks; they are set before its thread starts.
    _reportDescriptor = id.reportDescriptor;
    _hidDescriptor.clear();
    _hidDescriptor += QByteArray::fromRawData("\x09\x21\x11\x01\x00\x01\x22", 7);
    le16(_hidDescriptor, quint16(_reportDescriptor.size()));

    const QByteArray fs = speedDescriptors(_hidDescriptor, 1);
    const QByteArray hs = speedDescriptors(_hidDescriptor, 4);
    QByteArray descriptors;
    le32(descriptors, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    // The length covers the whole block: 12 bytes of magic, length and flags, 8 for the two
    // counts, then both speeds. Each speed takes 9 + 9 + 7 + 7 = 32 bytes, so the total is 84.
    le32(descriptors, quint32(12 + 8 + fs.size() + hs.size()));
    le32(descriptors, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    le32(descriptors, 4); // interface, HID, two endpoints: descriptors per speed
    le32(descriptors, 4);
    descriptors += fs + hs;
    QByteArray strings;
    le32(strings, FUNCTIONFS_STRINGS_MAGIC);
    // Just the 16-byte header, with no strings and no languages: the product and serial strings
    // come from configfs instead.
    le32(strings, 16);
    le32(strings, 0);
    le32(strings, 0);
    // Descriptors go first, then strings; FunctionFS creates the ep1 and ep2 files only once it
    // has accepted both.
    if (::write(_ep0, descriptors.constData(), size_t(descriptors.size())) != descriptors.size()
        || ::write(_ep0, strings.constData(), size_t(strings.size())) != strings.size()) {
        _failure = QStringLiteral("FunctionFS refused the descriptors: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    _in = ::open((_functionfs + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
    _out = ::open((_functionfs + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
    if (_in < 0 || _out < 0) {
        _failure = QStringLiteral("cannot open the endpoints: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const std::string link = _gadget + "/configs/c.1/ffs." + _name;
    if (::symlink((_gadget + "/functions/ffs." + _name).c_str(), link.c_str()) != 0 && errno != EEXIST) {
        _failure = QStringLiteral("cannot link the function: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Started before any bind, so that the host's first control requests find a reader.
    _control = std::thread([this] { serveControl(); });
    return true;
}

void UsbGadget::setStrings(const QByteArray &product, const QByteArray &serial)
{
    write(_gadget + "/strings/0x409/product", product);
    write(_gadget + "/strings/0x409/serialnumber", serial);
}

// Returning does not mean that reports can flow: _enabled turns true only when the control thread
// reads the enable event, after the host has configured the gadget.
void UsbGadget::bind()
{
    write(_gadget + "/UDC", QByteArray::fromStdString(_udc));
}

void UsbGadget::unbind()
{
    // An empty name releases the controller.
    write(_gadget + "/UDC", "\n");
    std::lock_guard lock(_mutex);
    // Cleared here without waiting for the event on ep0, so that writeReport refuses and a new
    // readReport waits from now on.
    _enabled = false;
}

// ep0: the host's control requests to the interface (usbhid asks for the
// report descriptor and sets the idle rate) and the function's state.
void UsbGadget::serveControl()
{
    usb_functionfs_event events[4];
    while (!_stopping) {
        const ssize_t n = ::read(_ep0, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // FunctionFS cancels a request not answered yet when the next
            // event comes in (the host unbinding or binding again, a
            // suspend), and the next read says so once. Ending here would
            // leave every later request unanswered: the host's probe of the
            // next attachment times out and the unit never gets its node.
            if (errno == EIDRM) {
                std::fprintf(stderr, "tavlo-gadget: %s: a control request was cancelled\n", _name.c_str());
                continue;
            }
            std::fprintf(stderr, "tavlo-gadget: %s: ep0 ended: %s\n", _name.c_str(), std::strerror(errno));
            return;
        }
        // One read may bring several events: 24 bytes are two events of 12.
        for (size_t i = 0; i < size_t(n) / sizeof events[0]; ++i) {
            const usb_functionfs_event &e = events[i];
            if (e.type == FUNCTIONFS_ENABLE || e.type == FUNCTIONFS_DISABLE || e.type == FUNCTIONFS_UNBIND) {
                std::lock_guard lock(_mutex);
                _enabled = e.type == FUNCTIONFS_ENABLE;
                _changed.notify_all();
                continue;
            }
            if (e.type != FUNCTIONFS_SETUP)
                continue;
            const usb_ctrlrequest &r = e.u.setup;
            const quint16 length = r.wLength;
            if (r.bRequestType == (USB_DIR_IN | USB_RECIP_INTERFACE) && r.bRequest == USB_REQ_GET_DESCRIPTOR) {
                // The descriptor type is the high byte: 0x2200 asks for type 0x22. Types other
                // than 0x21 and 0x22 fall through to the stall below.
                const quint8 type = quint8(r.wValue >> 8);
                const QByteArray &d = type == 0x22 ? _reportDescriptor : _hidDescriptor;
                if (type == 0x22 || type == 0x21) {
                    // Never more than the host asked for; a shorter answer is allowed.
                    [[maybe_unused]] const auto w = ::write(_ep0, d.constData(), std::min<size_t>(length, size_t(d.size())));
                    continue;
                }
            }
            if ((r.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS && !(r.bRequestType & USB_DIR_IN)) {
                // SET_IDLE, SET_PROTOCOL, SET_REPORT: taken (the data stage, if any, read and dropped).
                char data[64];
                // With a length of 0, as for SET_IDLE, the empty read is still needed: it
                // acknowledges the request.
                [[maybe_unused]] const auto got = ::read(_ep0, data, std::min<size_t>(length, sizeof data));
                continue;
            }
            // Anything else is stalled: the wrong direction on ep0 does that.
            if (r.bRequestType & USB_DIR_IN) {
                char none;
                [[maybe_unused]] const auto got = ::read(_ep0, &none, 0);
            } else {
                [[maybe_unused]] const auto w = ::write(_ep0, "", 0);
            }
        }
    }
}

// Waits without a time limit while the gadget is off the bus. An empty result means stopping, a
// failed read or an empty transfer, and the caller tries again.
QByteArray UsbGadget::readReport()
{
    {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [&] { return _enabled || _stopping; });
        if (_stopping)
            return {};
    }
    // The lock is released before this read, which may block until the host sends; holding it
    // would stall the control thread and unbind.
    char buffer[64];
    const ssize_t n = ::read(_out, buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

// Unlike readReport it does not wait for the bus but returns false at once, leaving the caller to
// keep or drop the report. Once enabled, the write blocks until the host has polled the endpoint.
bool UsbGadget::writeReport(const QByteArray &report)
{
    {
        std::lock_guard lock(_mutex);
        if (!_enabled || _stopping)
            return false;
    }
    return ::write(_in, report.constData(), size_t(report.size())) == report.size();
}

void UsbGadget::stop()
{
    _stopping = true;
    // Taking the lock after setting the flag closes a gap: a reader that has just found the flag
    // unset is asleep by the time the lock is free, so the notification reaches it.
    std::lock_guard lock(_mutex);
    _changed.notify_all();
}

UsbGadget::~UsbGadget()
{
    stop();
    unbind();
    if (_in >= 0)
        ::close(_in);
    if (_out >= 0)
        ::close(_out);
    // The control thread may wait in a read that nothing ends now: the process
    // ends around it.
    if (_control.joinable())
        _control.detach();
    ::unlink((_gadget + "/configs/c.1/ffs." + _name).c_str());
    ::umount2(_functionfs.c_str(), MNT_DETACH);
    ::rmdir(_functionfs.c_str());
    // Children before parents, the reverse of setUp: configfs does not remove a directory that
    // still holds made ones, nor a function still linked into a configuration.
    for (const std::string &dir : {_gadget + "/functions/ffs." + _name, _gadget + "/configs/c.1/strings/0x409",
                                   _gadget + "/configs/c.1", _gadget + "/strings/0x409", _gadget})
        ::rmdir(dir.c_str());
}

} // namespace TavloSim
