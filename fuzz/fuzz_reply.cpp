// Reply gathering over any sequence of input reports: the reply is the first
// count bytes of what arrived, in order, whatever the report sizes.
#include "common/reply_gathering.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const qint64 count = qint64(data[0]) * 4 - 64; // some counts of zero or less too
    QByteArray gathered, arrived;
    bool complete = false;
    size_t at = 1;
    while (at < size && !complete) {
        const size_t length = std::min<size_t>(data[at], size - at - 1); // a report of up to 255 bytes
        const char *report = reinterpret_cast<const char *>(data + at + 1);
        arrived.append(report, qsizetype(length));
        complete = gatherReply(gathered, report, qsizetype(length), count);
        at += length + 1;
    }
    if (gathered.size() > std::max<qint64>(count, 0) || !arrived.startsWith(gathered))
        __builtin_trap();
    if (complete != (gathered.size() >= count))
        __builtin_trap();
    return 0;
}
