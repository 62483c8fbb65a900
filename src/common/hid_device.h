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
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HidWorker;
class QSocketNotifier;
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
// blocking the user-interface thread. The program owns the hidraw descriptor
// (as fwupd's hidraw device does): the node is opened once, and the calls that
// can block on a real bus, the open and every write, run on the device's own
// thread while the user-interface thread goes on.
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

    struct Sent
    {
        std::optional<QString> error;
        // The device did not take the report within the USB time-out: it is
        // still on the bus but does not read (a hung unit), not gone.
        bool timedOut = false;
    };

    const HidDeviceInfo &info() const { return _info; }
    bool isOpen() const { return _descriptor != nullptr; }
    // Whether the last open failed because this user may not open the node.
    bool accessDenied() const { return _accessDenied; }

    // Opens the node for non-blocking reads, here and now; the error text on
    // failure. Once: a hidraw node is opened a single time per handle.
    std::optional<QString> open();
    // The same on the device's own thread: an open of a real node takes tens
    // of milliseconds, which the window and the other devices do not wait for.
    QCoro::Task<std::optional<QString>> openAside();
    // Writes 0x00 followed by the report on the device's own thread; the error
    // text when the write fails. A write that fails for another reason than a
    // time-out closes the handle: the device has gone.
    QCoro::Task<Sent> sendReport(QByteArray report);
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
    // How long the user-interface thread waits for a write on the device's
    // thread before it lets the event loop run: a write that the device takes
    // is over in well under a millisecond.
    static constexpr std::chrono::microseconds writeWaitBound{3000};
    // How often a read of this device has handed its wait to the event loop
    // (a reply that did not come within replyWaitBound, or another read
    // waiting meanwhile).
    quint64 eventLoopWaits() const { return _eventLoopWaits; }

private:
    struct ReadableOrTimeout;
    struct CallEnded;
    struct Descriptor;
    void wake();
    void wakeCallers();
    void install(int fd);
    HidWorker &worker();
    // Waits until the call on the device's thread has ended.
    QCoro::Task<> ended(std::shared_ptr<void> call);
    // One pause of a read that waits on this thread: at most duration, over
    // as soon as input waits on the descriptor (a plain sleep without one).
    void pauseForInput(std::chrono::microseconds duration) const;

    HidDeviceInfo _info;
    // Shared with the calls on the device's thread: the descriptor is closed
    // once neither this object nor a call under way uses it, so that a call
    // never reaches a number the process has given to another file.
    std::shared_ptr<Descriptor> _descriptor;
    bool _accessDenied = false;
    // Counts the opens: a read that began on one handle never goes on with the next.
    quint64 _opened = 0;
    quint64 _eventLoopWaits = 0;
    QSocketNotifier *_notifier = nullptr;
    int _fd = -1; // _descriptor's, for the reads on this thread
    std::unique_ptr<HidWorker> _worker;
    QSocketNotifier *_doorbell = nullptr;
    // The coroutines waiting for a call on the device's thread to end.
    std::vector<std::coroutine_handle<>> _callers;
    // What the opens on the device's thread found, each until its caller takes
    // it; gone with this object, they close what they opened.
    std::vector<std::shared_ptr<void>> _opensAside;
    // Kept from read to read, not cleared: each read hands hidapi the whole
    // buffer, and a fresh one would cost as much again as the report. As long
    // as the longest report: hidraw drops what a read has no room for.
    std::array<unsigned char, maxHidReportBytes> _readBuffer{};
    QTimer _wakeTimer;
    // Every read waiting on this device: the version query of a new device may
    // still wait when an update starts talking to it, and neither may be lost.
    std::vector<std::coroutine_handle<>> _waiting;
};
