/*
 * Builds single output reports and fixes the block and chunk sizes for cutting an image; sizes
 * that do not work come back as an error text.
 */
#include "transfer_plan.h"

namespace Wire {

Report buildReport(quint8 command, quint8 lengthByte, const QByteArray &payload, qint64 length)
{
    const qint64 n = payload.size();
    // Testing length first keeps length - 2 from wrapping; a 64-byte report takes up to 62 payload
    // bytes.
    if (length < 2 || length > maxReportLength || n > maxPayload || n > length - 2) {
        return {{}, QStringLiteral("a payload of %1 bytes does not fit a report of %2 bytes").arg(n).arg(length)};
    }
    Report out;
    out.bytes = QByteArray(qsizetype(length), '\0');
    out.bytes[0] = static_cast<char>(command);
    out.bytes[1] = static_cast<char>(lengthByte);
    std::copy(payload.cbegin(), payload.cend(), out.bytes.begin() + 2);
    return out;
}

TransferPlan::TransferPlan(qint64 imageSize, qint64 blockSize, qint64 reportLength) : _image(imageSize)
{
    // Compared before subtracting: a report length near the smallest integer must not wrap.
    if (imageSize <= 0 || blockSize <= 0 || reportLength <= 2) {
        _why = QStringLiteral("block size %1 and report length %2 leave no room for data").arg(blockSize).arg(reportLength);
        // _block and _chunk stay 0 here; blockCount() then answers 0 without dividing by them.
        return;
    }
    _block = blockSize;
    _chunk = reportLength - 2;
}

} // namespace Wire
