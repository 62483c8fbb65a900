#pragma once

#include "common/image_limits.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <algorithm>

// The wire layout of one output report and the cutting of an image into blocks
// and chunks: pure functions, safe for every value the settings store accepts.
namespace Wire {

// Largest output report built; hidraw takes no larger one.
constexpr qint64 maxReportLength = maxHidReportBytes;
// The length byte holds at most this many payload bytes.
constexpr qint64 maxPayload = 255;

struct Report
{
    QByteArray bytes; // empty when the report cannot be built
    QString error;    // why not
};

// L bytes: the command byte, the payload length (lengthByte), the payload, zero fill.
Report buildReport(quint8 command, quint8 lengthByte, const QByteArray &payload, qint64 length);

// n / d rounded up, for n >= 0 and d > 0, without n + d - 1.
constexpr qint64 ceilDiv(qint64 n, qint64 d)
{
    return n / d + (n % d != 0 ? 1 : 0);
}

// Blocks of the block size, each sent as chunks of the report length minus two
// and then programmed. The last block is shorter when the image is not a
// multiple of the block size.
class TransferPlan
{
public:
    // Empty (valid() false, with why()) when the sizes leave nothing to send.
    TransferPlan(qint64 imageSize, qint64 blockSize, qint64 reportLength);

    bool valid() const { return _why.isEmpty(); }
    const QString &why() const { return _why; }
    qint64 imageSize() const { return _image; }
    qint64 chunkSize() const { return _chunk; }
    qint64 blockCount() const { return valid() ? ceilDiv(_image, _block) : 0; }
    qint64 blockStart(qint64 block) const { return block * _block; }
    qint64 blockLength(qint64 block) const { return std::min(_block, _image - blockStart(block)); }
    qint64 chunkCount(qint64 block) const { return ceilDiv(blockLength(block), _chunk); }
    // Offset of a chunk within its block, and where it ends (exclusive).
    qint64 chunkStart(qint64 chunk) const { return chunk * _chunk; }
    qint64 chunkEnd(qint64 block, qint64 chunk) const
    {
        const qint64 start = chunkStart(chunk);
        return start + std::min(_chunk, blockLength(block) - start);
    }

private:
    qint64 _image = 0;
    qint64 _block = 0;
    qint64 _chunk = 0;
    QString _why;
};

} // namespace Wire
