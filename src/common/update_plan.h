#pragma once

#include "common/firmware_cabinet.h"
#include "common/timing.h"
#include "common/transfer_plan.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// Which HID devices count as Tavlos: every ID must be in its list, unless the
// filter is off.
struct DeviceFilter
{
    bool enabled = true;
    QList<qint64> vendorIds;
    QList<qint64> productIds;
    QList<qint64> usagePages;

    bool passes(qint64 vendorId, qint64 productId, qint64 usagePage) const
    {
        return !enabled || (vendorIds.contains(vendorId) && productIds.contains(productId) && usagePages.contains(usagePage));
    }
};

// The link to one device: how long its reports are, and how long a reply may
// take. The transport is given it; an update fixes it for its whole length.
struct HidLink
{
    qint64 sendPacketLength = 64;
    qint64 receivePacketLength = 64;
    qint64 receiveTimeout = 5000; // milliseconds
};

// One update as a value, before anything is sent: the image padded to whole
// blocks, where it goes, how it is cut into reports, which devices it is for.
// Either it can be carried out as it stands (valid()), or why() says in one
// sentence what stops it. Whatever can be known before the first command is
// checked here, so that no device is switched into its bootloader for an
// update that was bound to fail.
class UpdatePlan
{
public:
    // How the devices are chosen: by the program (the window's device, the
    // only one attached), all that pass the filter, or named by the user.
    enum class Choice { First, All, Named };

    struct Inputs
    {
        QByteArray image;
        QString version;
        // The setting: a 32-bit address, negative ones standing for their two's complement.
        qint64 writeAddress = 2048;
        // Where an Intel HEX file's records put the image's first byte: the
        // image belongs there and nowhere else.
        std::optional<quint32> imageOrigin;
        // Where the image's address marker says it belongs: written below
        // it, it would overwrite what lies there, unless that is allowed.
        std::optional<quint32> markedAddress;
        bool allowBelowMarker = false;
        qint64 blockSize = 5120;
        qint64 sendPacketLength = 64;
        qint64 receivePacketLength = 64;
        qint64 receiveTimeout = 5000;
        // How long a device may take to come back after its jump and after its
        // restart, in milliseconds (the setting).
        qint64 restartTimeout = timing().bootloaderWait.count();
        DeviceFilter filter;
        Choice choice = Choice::First;
        QStringList named; // with Choice::Named: device paths or USB ports
        // The image came from a firmware cabinet: which devices it is for, who signed it.
        std::optional<FirmwareCabinet::Release> release;
    };

    UpdatePlan() : _why(QStringLiteral("No update was planned.")) {}
    static UpdatePlan make(Inputs inputs);
    // The inputs as they are, unchecked and unpadded (why() still says what is
    // wrong with them): the steps a user runs one by one on the workbench take
    // the settings as they stand, and report what fails as they reach it.
    static UpdatePlan asGiven(Inputs inputs);

    bool valid() const { return _why.isEmpty(); }
    // Why the update cannot be carried out, as a sentence; empty when it can.
    const QString &why() const { return _why; }
    // The command line's key of the setting that stops it, when one does.
    const QString &setting() const { return _setting; }

    // Padded to whole blocks; shared, never copied per device.
    const QByteArray &image() const { return _in.image; }
    const QString &version() const { return _in.version; }
    quint32 address() const { return _address; }
    // The write address command's payload: the address, most significant byte first.
    QByteArray addressPayload() const;
    qint64 reportLength() const { return _in.sendPacketLength; }
    HidLink link() const { return {_in.sendPacketLength, _in.receivePacketLength, _in.receiveTimeout}; }
    const Wire::TransferPlan &transfer() const { return _transfer; }
    const DeviceFilter &filter() const { return _in.filter; }
    // How long the device may take to come back, each time it restarts: the
    // setting, or longer where the image's cabinet asks for it for its product.
    std::chrono::milliseconds wait() const;
    Choice choice() const { return _in.choice; }
    const QStringList &named() const { return _in.named; }
    // What the image's cabinet says of it; none for a raw image.
    const std::optional<FirmwareCabinet::Release> &release() const { return _in.release; }
    // Why this device may not get the image, in one sentence: a cabinet is
    // for the devices its metainfo names. Empty when it may (a raw image is
    // for every device that passes the filter). Asked before any command.
    QString refusal(int vendorId, int productId) const;

    // The smallest report that carries the write address command.
    static constexpr qint64 minReportLength = minUpdateReportBytes;
    // The largest: a chunk is the report less two bytes, and the length byte counts to 255.
    static constexpr qint64 maxReportLength = maxUpdateReportBytes;
    static_assert(maxReportLength == Wire::maxPayload + 2);

private:
    Inputs _in;
    quint32 _address = 0;
    Wire::TransferPlan _transfer{0, 0, 0};
    QString _why;
    QString _setting;
};
