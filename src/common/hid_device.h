#pragma once

#include "common/image_limits.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>
#include <coroutine>
#include <limits>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;
struct hid_device_;
struct hid_device_info;

// What one enumeration entry says about a device.
struct HidDeviceInfo
{
    std::string path;
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString serialNumber;
    quint16 releaseNumber = 0;
    QString manufacturerString;
    QString productString;
    quint16 usagePage = 0;
    quint16 usage = 0;
    int interfaceNumber = -1;
    // The USB port the device is attached at ("1-2.3", the name of the USB
    // device above the hidraw node in sysfs): its name across a re-enumeration,
    // which may bring it back under another node. Read when a HidDevice is
    // made; empty when it cannot be read.
    QString port;
    // The number the bus gave the USB device at this attachment (sysfs
    // "devnum"): a new one at every re-enumeration, so a node that holds
    // another attachment of a device is told from the one a record was made
    // for. -1 when it cannot be read.
    int attachment = -1;

    static HidDeviceInfo fromHidapi(const hid_device_info &entry);
    // The port of the device behind a hidraw node path such as /dev/hidraw3.
    static QString portOf(const std::string &path);
    // The attachment number of the device behind a hidraw node path; -1 when it cannot be read.
    static int attachmentOf(const std::string &path);
};

// The device layer under the command transport: one HID device, opened once and
// then kept open, written with report number 0x00 in front, read without ever
// blocking the user-interface thread.
class HidDevice : public QObject
{
    Q_OBJECT
public:
    struct Received
    {
        enum Status { Ok, Timeout, Error };
        Status status = Error;
        QByteArray data; // with Timeout: the part of the reply that did come
        QString error;
    };

    explicit HidDevice(HidDeviceInfo info, QObject *parent = nullptr);
    ~HidDevice() override;

    const HidDeviceInfo &info() const { return _info; }
    bool isOpen() const { return _handle != nullptr; }
    // Whether the last open failed because this user may not open the node.
    bool accessDenied() const { return _accessDenied; }

    // Opens the path and switches the handle to non-blocking reads; the error
    // text on failure.
    std::optional<QString> open();
    // Writes 0x00 followed by the report; the error text when hid_write gives -1.
    std::optional<QString> sendReport(const QByteArray &report);
    // Gathers count bytes from the input reports within timeoutMs. A reply
    // that is not there yet is first waited for on this thread, for at most
    // timing().replyWaitBound and only while no other read is under way; then the
    // wait goes to the event loop (the descriptor's readability, or timed
    // polls without one). A run of replies lets the event loop run at least
    // every timing().longestStretch.
    QCoro::Task<Received> receiveReport(qint64 count, qint64 timeoutMs);
    // Reads off the input reports already waiting, without waiting for more:
    // how many there were. On a read error the handle is closed and the error
    // text returned instead.
    struct Discarded
    {
        int reports = 0;
        std::optional<QString> error;
    };
    Discarded discardPending();
    // Releases the handle; a read still waiting on it ends with a read error.
    // Done also after a read or write error: the device has gone, and a device
    // plugged in again under the same path must be opened afresh.
    void close();

    // The longest read deadline: a later one is taken as this one.
    static constexpr qint64 maxTimeoutMs = std::numeric_limits<int>::max();

    // Devices opened and not yet closed, in the whole process.
    static int openDeviceCount();
    // Whether reads wait on the device's descriptor (false: timed polling).
    bool waitsOnDescriptor() const { return _notifier != nullptr; }
    // How often a read of this device has handed its wait to the event loop
    // (a reply that did not come within replyWaitBound, or another read
    // waiting meanwhile).
    quint64 eventLoopWaits() const { return _eventLoopWaits; }

private:
    struct ReadableOrTimeout;
    void wake();
    void watchDescriptor();
    // One pause of a read that waits on this thread: at most duration, over
    // as soon as input waits on the descriptor (a plain sleep without one).
    void pauseForInput(std::chrono::microseconds duration) const;

    HidDeviceInfo _info;
    hid_device_ *_handle = nullptr;
    bool _accessDenied = false;
    // Counts the opens: a read that began on one handle never goes on with the next.
    quint64 _opened = 0;
    quint64 _eventLoopWaits = 0;
    QSocketNotifier *_notifier = nullptr;
    // The hidraw descriptor behind the handle once it is known to be the
    // device's (watchDescriptor); -1 otherwise.
    int _descriptor = -1;
    // Kept from read to read, not cleared: each read hands hidapi the whole
    // buffer, and a fresh one would cost as much again as the report. As long
    // as the longest report: hidraw drops what a read has no room for.
    std::array<unsigned char, maxHidReportBytes> _readBuffer{};
    QTimer _wakeTimer;
    // Every read waiting on this device: the version query of a new device may
    // still wait when an update starts talking to it, and neither may be lost.
    std::vector<std::coroutine_handle<>> _waiting;
};
