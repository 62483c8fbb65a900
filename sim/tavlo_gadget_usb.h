#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// One USB gadget of the real kernel with a single HID interface, made through
// configfs and served in user space through FunctionFS: the kernel's own f_hid
// serves at most four in a whole system, FunctionFS as many as there are UDCs
// (dummy_hcd's 32), and with it the device takes an output report exactly when
// its program reads one, as a microcontroller's endpoint does.
namespace TavloSim {

struct GadgetIdentity
{
    quint16 vendorId = 0;
    quint16 productId = 0;
    QByteArray manufacturer, product, serial;
    QByteArray reportDescriptor;
};

class UsbGadget
{
public:
    // Makes the gadget NAME; nothing is on the bus until bind().
    UsbGadget(std::string name, std::string udc);
    ~UsbGadget(); // unbinds, and takes the gadget apart again
    UsbGadget(const UsbGadget &) = delete;
    UsbGadget &operator=(const UsbGadget &) = delete;

    // The reason when the gadget could not be made; empty when it stands.
    const QString &failure() const { return _failure; }
    bool setUp(const GadgetIdentity &identity);

    // On the bus and off it: the host sees a real attachment and disconnect.
    void bind();
    void unbind();
    // What the device says of itself at its next attachment (while unbound).
    void setStrings(const QByteArray &product, const QByteArray &serial);

    // Blocks for the host's next output report while the interface is
    // enabled; empty when it was not (the gadget is off the bus) or ends.
    QByteArray readReport();
    // One input report for the host, blocking until the host has taken it;
    // false when the host did not (the gadget left the bus).
    bool writeReport(const QByteArray &report);
    // Wakes every call waiting on the endpoints, for good.
    void stop();

private:
    void serveControl();
    bool write(const std::string &file, const QByteArray &text);

    std::string _name, _udc, _gadget, _functionfs;
    QString _failure;
    QByteArray _reportDescriptor, _hidDescriptor;
    int _ep0 = -1, _in = -1, _out = -1;
    std::thread _control;
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _enabled = false;
    std::atomic<bool> _stopping{false};
};

} // namespace TavloSim
