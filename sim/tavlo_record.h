#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <chrono>
#include <optional>
#include <vector>

// What an emulated Tavlo is set up as, the faults it injects, and the record
// of what it received and holds: plain values that the device's protocol
// step, the emulator and the tests share.
namespace TavloSim {

// Faults a device injects on demand. Command numbers count every report the
// device has received since it was first plugged in, from 1, across its jumps.
struct Faults
{
    std::optional<int> silentAt;   // no answer to command N
    std::optional<int> silentFrom; // no answer from command N on
    std::optional<int> silentType; // no answer to any command with this byte
    std::optional<int> nakAt;      // byte 0 of the answer to command N is 0
    std::optional<int> nakType;    // ... to every command with this byte
    int nakValue = 0;              // what a negative answer carries in byte 0
    std::chrono::milliseconds replyDelay{0};
    std::optional<int> delayAt;                           // the reply delay applies to command N only
    int splitInto = 0;                                    // answer in input reports of this many bytes
    int oversizeTo = 0;                                   // answer in one input report of this many bytes
    std::optional<int> unplugAt;                          // leave the bus on receiving command N
    int unplugEvery = 0;                                  // ... on every Nth command (with backAfter: a loose cable)
    std::optional<int> unplugType;                        // ... on receiving the first command with this byte
    std::optional<std::chrono::milliseconds> unplugAfter; // ... this long after plug-in
    // After leaving by one of the three above, plugged in again this long after, at the same
    // port and in the mode it had (a hub that resets, a cable that slips back in).
    std::optional<std::chrono::milliseconds> backAfter;
    bool neverReturn = false;     // stay away after a jump or a restart (replug: back in the mode it went into)
    bool returnElsewhere = false; // come back under another hidraw node
    int jumpReplies = 0;          // answers to the jump before leaving the bus
    bool leaveWithinJump = false; // gone before the host's write of the jump returns
    bool keepVersion = false;     // after a restart, report the old version, not the image's
    bool lingerOnLeave = false;   // a handle open on the old node does not see it go (its reads time out)
    // From command N on the device takes no report (a hung unit: its OUT
    // endpoint stays busy): the host's write blocks for the USB time-out and
    // then fails with ETIMEDOUT; nothing from command N on is received.
    std::optional<int> hangFrom;
    std::optional<int> doubleAt;   // answer command N twice, as two input reports
    std::optional<int> doubleType; // ... every command with this byte
};

struct DeviceConfig
{
    quint16 vendorId = 0x1209;
    quint16 productId = 0x005C;
    quint16 usagePage = 0xFFC0;
    quint16 usage = 0x0001;
    QString product = QStringLiteral("Tavlo");
    QString bootloaderProduct = QStringLiteral("Tavlo Bootloader");
    QString manufacturer = QStringLiteral("Tavlo");
    bool bootloader = false;      // plugged in already in its bootloader
    QByteArray version = "1.0:7"; // the version text it reports in application mode
    int reportSize = 64;          // input report length
    // USB port location, the name of the usb_device in sysfs ("1-2.3"); the
    // device keeps it across jumps and restarts. Empty: "1-N" from its index.
    QString port;
    // Permission bits of the device node; unset leaves the PTY's own.
    std::optional<int> nodeMode;
    // The USB serial number it reports in both modes; unset: "TAVLO-" and its
    // index, empty: none at all.
    std::optional<QString> serial;
    // What it reports in its bootloader instead, where that differs (many a
    // bootloader reports none: empty).
    std::optional<QString> bootloaderSerial;
    // At each plug-in its node is announced this long before it can be opened
    // (udev's rules, a permission that lags): opens fail meanwhile, at the
    // descriptor-size ioctl, as the open call itself cannot fail for root.
    std::chrono::milliseconds openableAfter{0};
    // How long a write that the device does not take blocks (the USB time-out of usbhid's output reports).
    std::chrono::milliseconds writeTimeout{5000};
    std::chrono::milliseconds leaveDelay{5};    // from the jump or restart to leaving the bus
    std::chrono::milliseconds returnDelay{100}; // from leaving to coming back
    // From leaving for the bootloader to coming back in it, where that takes
    // longer than a restart into the application (a slow bootloader); unset: returnDelay.
    std::optional<std::chrono::milliseconds> bootloaderReturnDelay;
    Faults faults;
};

struct ReceivedReport
{
    quint8 command = 0;
    quint8 lengthByte = 0;
    QByteArray payload; // the bytes the command carries (4 for the write address)
    QByteArray raw;     // everything the device read, report number included
    bool inBootloader = false;
    qint64 timeUs = 0; // since the device was first plugged in
    // From the device's last input report being there for the host to read to
    // this report's arrival: the host's turn between two exchanges. -1 before
    // the first reply.
    qint64 sinceReplyUs = -1;
};

struct DeviceRecord
{
    std::vector<ReceivedReport> received;
    QByteArray flash; // programmed bytes, from the write address on
    qint64 writeAddress = -1;
    int programs = 0;
    int verifies = 0;
    int restarts = 0;
    int jumps = 0;
    QMap<int, int> commandCounts;
    QByteArray version; // what it reports now
    bool attached = false;
    bool inBootloader = false;
    QString node;           // /dev/hidrawN while attached, the last one otherwise
    QString port;           // the USB port location it is attached at
    int reportsDropped = 0; // input reports lost because the host did not read them
    int writesTimedOut = 0; // the host's writes that the device did not take (hangFrom)
    // Reports read off a real bus that were not one output report of the
    // device's length, command first: a report number the kernel did not
    // take off, or a report cut in two.
    int reportsMalformed = 0;
    // The attachment found no free hidraw minor: the device is on the bus without a node.
    bool nodeless = false;
    int plugCount = 0;
    // Each time the node appeared, and when the host's first command to it came
    // (microseconds since the first plug-in; -1: none yet): how soon a program
    // notices a device that arrives.
    struct Arrival
    {
        qint64 atUs = 0;
        qint64 firstCommandUs = -1;
        bool bootloader = false;
    };
    std::vector<Arrival> arrivals;
    // The moment the times above count from, on the monotonic clock
    // (steady_clock, in microseconds): where other processes' samples fall.
    qint64 clockOriginUs = 0;

    int count(int commandByte) const { return commandCounts.value(commandByte); }
    quint32 flashCrc32() const;
    QString toJson(int index) const;
};

} // namespace TavloSim
