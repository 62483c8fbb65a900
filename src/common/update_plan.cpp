/*
 * Tests a set of update inputs and turns them into a plan value. Both factories run the same
 * check, which returns its first objection as a sentence and hands back the padded image length
 * and the key of the setting at fault. One factory stops at an objection and otherwise pads the
 * image; the other keeps the inputs as given and merely records the objection. The address and the
 * cutting into blocks are worked out before the inputs are moved into the plan, and the remaining
 * methods only read what was stored then.
 */
#include "update_plan.h"

#include "common/firmware_image.h"
#include "common/image_limits.h"
#include "common/int_extensions.h"
#include "common/setting_table.h"
#include "common/setting_words.h"

#include <QCoreApplication>
#include <limits>

namespace {

// A setting as the command line names it.
QString name(ConfigType key)
{
    const std::string_view n = describe(key).name;
    // The view need not end in a zero byte, so its length is passed along.
    return QString::fromLatin1(n.data(), qsizetype(n.size()));
}

// A setting as the configuration screen names it.
QString caption(ConfigType key)
{
    return settingCaption(describe(key));
}

// One past the highest 32-bit address. It is 64 bits wide, so an image's exclusive end can be
// compared with it without wrapping.
constexpr qint64 addressSpace = qint64(1) << 32;

QString hex(qint64 value)
{
    return toHexString(value, 8);
}

// Why the inputs cannot make an update, or empty. Sizes first: the address
// checks need the padded length. A setting is named by its caption on the
// configuration screen, the words an owner knows; setting names the
// command line's key for it.
QString check(const UpdatePlan::Inputs &in, qint64 &padded, QString &setting)
{
    // The key is set ahead of each group of tests, so that an early return leaves the right one
    // behind. An empty image is no setting's fault.
    setting.clear();
    if (in.image.isEmpty())
        return QCoreApplication::translate("UpdatePlan", "The firmware image is empty: there is nothing to write.");
    setting = name(ConfigType::sRamSize);
    // Zero and negative sizes must be gone before the divisions by the block size further down.
    if (in.blockSize <= 0)
        return QCoreApplication::translate("UpdatePlan", "The %1 is %2; a block must be at least 1 byte.")
            .arg(caption(ConfigType::sRamSize))
            .arg(in.blockSize);
    if (in.blockSize > maxImageBytes)
        return QCoreApplication::translate("UpdatePlan", "The %1 of %2 bytes is larger than the %3 bytes an image may have.")
            .arg(caption(ConfigType::sRamSize))
            .arg(in.blockSize)
            .arg(maxImageBytes);
    setting = name(ConfigType::sendPacketLength);
    if (in.sendPacketLength < UpdatePlan::minReportLength)
        return QCoreApplication::translate("UpdatePlan", "The %1 of %2 bytes is too short: the write address command needs %3.")
            .arg(caption(ConfigType::sendPacketLength))
            .arg(in.sendPacketLength)
            .arg(UpdatePlan::minReportLength);
    if (in.sendPacketLength > UpdatePlan::maxReportLength)
        return QCoreApplication::translate("UpdatePlan",
                                           "The %1 of %2 bytes would carry chunks of %3 bytes, more than the %4 that "
                                           "a report's length byte can count; at most %5.")
            .arg(caption(ConfigType::sendPacketLength))
            .arg(in.sendPacketLength)
            .arg(in.sendPacketLength - 2)
            .arg(Wire::maxPayload)
            .arg(UpdatePlan::maxReportLength);
    setting = name(ConfigType::receivePacketLength);
    if (in.receivePacketLength < 1)
        return QCoreApplication::translate("UpdatePlan", "The %1 is %2; a reply needs at least 1 byte.")
            .arg(caption(ConfigType::receivePacketLength))
            .arg(in.receivePacketLength);

    // The length that fails next comes from rounding up to whole blocks, so the block size is
    // named again.
    setting = name(ConfigType::sRamSize);
    const qint64 n = in.image.size();
    const qint64 blocks = Wire::ceilDiv(n, in.blockSize);
    // Dividing the limit first keeps the product from overflowing; one byte over the limit stands
    // for any length that is too large. An image of 10000 bytes in blocks of 5120 needs 2 blocks,
    // so padded becomes 10240.
    padded = blocks > maxImageBytes / in.blockSize ? maxImageBytes + 1 : blocks * in.blockSize;
    if (padded > maxImageBytes)
        return QCoreApplication::translate("UpdatePlan",
                                           "The image of %1 bytes padded to whole blocks of %2 bytes would have more than the %3 "
                                           "bytes an image may have.")
            .arg(n)
            .arg(in.blockSize)
            .arg(maxImageBytes);

    setting = name(ConfigType::firmwareWriteAddress);
    if (in.writeAddress < std::numeric_limits<qint32>::min() || in.writeAddress >= addressSpace)
        return QCoreApplication::translate("UpdatePlan", "The %1 %2 does not fit the 32 bits of the address command.")
            .arg(caption(ConfigType::firmwareWriteAddress), toHexString(in.writeAddress));
    // A negative setting wraps to its two's complement: -2048 becomes 0xFFFFF800. The range test
    // above makes sure that no other bits are lost here.
    const auto address = quint32(in.writeAddress);
    // The end is exclusive: from 0xFFFFF800, a padded length of 2048 ends exactly at the limit and
    // passes, while one byte more is refused.
    if (qint64(address) + padded > addressSpace)
        return QCoreApplication::translate("UpdatePlan", "The image of %1 bytes from %2 would end past the 32-bit address space.")
            .arg(padded)
            .arg(hex(address));
    // Compared after the conversion, so an address entered as a negative number still matches the
    // file's unsigned one.
    if (in.imageOrigin && *in.imageOrigin != address)
        return QCoreApplication::translate(
                   "UpdatePlan", "The image comes from an Intel HEX file whose data starts at %1; written at %2, every byte "
                                 "would land at the wrong address.")
            .arg(hex(*in.imageOrigin), hex(address));
    if (in.markedAddress && address < *in.markedAddress && !in.allowBelowMarker)
        return QCoreApplication::translate(
                   "UpdatePlan", "The image's address marker says it belongs at %1; written at %2, below that, it would "
                                 "overwrite what lies there (the bootloader, in the shipped layout). To write it there "
                                 "anyway, start the program with --allow-below-address.")
            .arg(hex(*in.markedAddress), hex(address));

    // Without the filter any HID device passes for a Tavlo: only one that
    // the user named (its row in the device table, --device) may be updated.
    setting = name(ConfigType::isFilter);
    // Devices chosen by name skip this test and the next, so they can be updated with the filter
    // off.
    if (in.choice == UpdatePlan::Choice::All && !in.filter.enabled)
        return QCoreApplication::translate("UpdatePlan",
                                           "With the %1 off, every HID device of this machine would be updated; name the "
                                           "devices instead.")
            .arg(caption(ConfigType::isFilter));
    if (in.choice == UpdatePlan::Choice::First && !in.filter.enabled)
        return QCoreApplication::translate("UpdatePlan",
                                           "With the %1 off, any HID device could be taken for a Tavlo: switch the %1 on, or "
                                           "name the device to update (its row in the workbench, or --device).")
            .arg(caption(ConfigType::isFilter));
    setting.clear();
    if (in.choice == UpdatePlan::Choice::Named && in.named.isEmpty())
        return QCoreApplication::translate("UpdatePlan", "No device was named.");
    return {};
}

} // namespace

UpdatePlan UpdatePlan::make(Inputs inputs)
{
    UpdatePlan plan;
    qint64 padded = 0;
    QString setting;
    plan._why = check(inputs, padded, setting);
    plan._setting = plan._why.isEmpty() ? QString() : setting;
    // A refused plan carries only the reason and the key: its image stays empty and its address 0.
    if (!plan.valid())
        return plan;
    // An image loaded before the block size changed is padded again here: the
    // device programs whole blocks, and a short last block would be programmed
    // with whatever its buffer held.
    FirmwareImage::padToBlocks(inputs.image, inputs.blockSize);
    plan._address = quint32(inputs.writeAddress);
    // After the padding, padded is also the size of the image, so every block is full.
    plan._transfer = Wire::TransferPlan(padded, inputs.blockSize, inputs.sendPacketLength);
    // Moved last, because the lines above still read the inputs.
    plan._in = std::move(inputs);
    return plan;
}

UpdatePlan UpdatePlan::asGiven(Inputs inputs)
{
    UpdatePlan plan;
    qint64 padded = 0;
    QString setting;
    plan._why = check(inputs, padded, setting);
    plan._setting = plan._why.isEmpty() ? QString() : setting;
    // Not range-checked on this path: a value outside 32 bits is reduced to its low 32 bits, even
    // though why() reports it.
    plan._address = quint32(inputs.writeAddress);
    // Cut from the image's real size, so the last block may be short: 10000 bytes in blocks of
    // 5120 leave 4880 for the second.
    plan._transfer = Wire::TransferPlan(inputs.image.size(), inputs.blockSize, inputs.sendPacketLength);
    plan._in = std::move(inputs);
    return plan;
}

QByteArray UpdatePlan::addressPayload() const
{
    QByteArray payload(4, '\0');
    // Shifting gives the same order on any host: address 2048 is 0x00000800 and goes out as 00 00
    // 08 00.
    payload[0] = static_cast<char>(_address >> 24);
    payload[1] = static_cast<char>(_address >> 16);
    payload[2] = static_cast<char>(_address >> 8);
    payload[3] = static_cast<char>(_address);
    return payload;
}

std::chrono::milliseconds UpdatePlan::wait() const
{
    const qint64 asked = _in.release ? _in.release->restartTimeout.value_or(0) : 0;
    // The cabinet can lengthen the wait but not shorten it: with a setting of 10000 ms, a request
    // for 15000 gives 15000 and one for 5000 leaves 10000.
    return std::chrono::milliseconds(std::max(_in.restartTimeout, asked));
}

QString UpdatePlan::refusal(int vendorId, int productId) const
{
    // Asked per device, since the IDs are not among the inputs that the check sees.
    return FirmwareCabinet::refusal(_in.release, vendorId, productId);
}
