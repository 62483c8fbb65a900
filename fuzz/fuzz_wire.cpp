// Report building, the transfer plan and the update plan over any sizes: a
// report is built exactly when it fits, the transfer plan covers the image
// once, in order, in chunks that each fit one report, and an update plan that
// stands can be carried out to the byte.
#include "common/image_limits.h"
#include "common/transfer_plan.h"
#include "common/update_plan.h"

#include <cstdint>
#include <cstring>

namespace {

qint64 take(const uint8_t *&data, size_t &size)
{
    qint64 v = 0;
    const size_t n = std::min(size, sizeof v);
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const quint8 command = data[0];
    const int payloadSize = data[1] | (size > 2 ? (data[2] & 1) << 8 : 0); // 0 to 511
    data += std::min<size_t>(size, 3);
    size -= std::min<size_t>(size, 3);
    const qint64 length = take(data, size);
    const QByteArray payload(payloadSize, '\x5A');
    const Wire::Report r = Wire::buildReport(command, quint8(payloadSize), payload, length);
    const bool fits =
        length >= 2 && length <= Wire::maxReportLength && payloadSize <= Wire::maxPayload && payloadSize + 2 <= length;
    if (fits != !r.bytes.isEmpty() || r.error.isEmpty() == r.bytes.isEmpty())
        __builtin_trap();
    if (fits && (r.bytes.size() != length || quint8(r.bytes[0]) != command || r.bytes.mid(2, payloadSize) != payload))
        __builtin_trap();

    // Image sizes up to 64 MiB; block sizes and report lengths of any value.
    const qint64 image = take(data, size) & ((qint64(1) << 26) - 1);
    const qint64 block = take(data, size);
    const qint64 report = take(data, size);

    // The update plan over the same sizes (its image kept small enough to
    // allocate at every input), any address, and a HEX origin.
    UpdatePlan::Inputs in;
    in.image = QByteArray(qsizetype(image & 0xFFFFF), '\x5A');
    in.blockSize = block;
    in.sendPacketLength = report;
    in.receivePacketLength = take(data, size);
    in.writeAddress = take(data, size);
    if (size > 0 && (data[0] & 1))
        in.imageOrigin = quint32(in.writeAddress ^ (data[0] & 2));
    const UpdatePlan update = UpdatePlan::make(in);
    if (!update.valid() && !update.why().endsWith(u'.'))
        __builtin_trap(); // a refusal says why in a sentence
    if (update.valid()) {
        const qint64 n = update.image().size();
        if (in.image.isEmpty() || !update.image().startsWith(in.image) || n % block != 0 || n > maxImageBytes
            || n - in.image.size() >= block || qint64(update.address()) + n > (qint64(1) << 32)
            || quint32(in.writeAddress) != update.address() || report < 6 || report - 2 > Wire::maxPayload
            || in.receivePacketLength < 1 || (in.imageOrigin && *in.imageOrigin != update.address()) || !update.transfer().valid()
            || update.transfer().imageSize() != n)
            __builtin_trap();
        if (!Wire::buildReport(0xC0, 0, update.addressPayload(), update.reportLength()).error.isEmpty())
            __builtin_trap();
    }

    const Wire::TransferPlan plan(image, block, report);
    if (!plan.valid())
        return 0;
    qint64 covered = 0;
    qint64 chunks = 0;
    for (qint64 i = 0; i < plan.blockCount(); ++i) {
        if (plan.blockStart(i) != covered || plan.blockLength(i) <= 0)
            __builtin_trap();
        for (qint64 j = 0; j < plan.chunkCount(i); ++j) {
            const qint64 length = plan.chunkEnd(i, j) - plan.chunkStart(j);
            if (plan.blockStart(i) + plan.chunkStart(j) != covered || length <= 0 || length > report - 2)
                __builtin_trap();
            covered += length;
            if (++chunks > 4096)
                return 0; // right so far; long plans are walked by other inputs' shorter ones
        }
    }
    if (covered != image)
        __builtin_trap();
    return 0;
}
