// Report building and the transfer plan over any sizes: a report is built
// exactly when it fits, and the plan covers the image once, in order, in
// chunks that each fit one report.
#include "common/transfer_plan.h"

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
