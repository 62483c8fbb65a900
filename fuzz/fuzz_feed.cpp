// A firmware feed's metadata: any bytes, unpacked as gzip and as zstd within
// a small bound and read as metadata. Whatever is read must be a release a
// cabinet can be checked by.
#include "common/firmware_feed.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    constexpr qint64 limit = 1 << 16;
    for (const auto compression : {FirmwareFeed::Compression::Gzip, FirmwareFeed::Compression::Zstd}) {
        const FirmwareFeed::Unpacked unpacked = FirmwareFeed::unpack(bytes, compression, limit);
        if ((unpacked.error.isEmpty() && unpacked.data.size() > limit) || unpacked.data.size() > limit + 1)
            __builtin_trap();
    }
    const FirmwareFeed::Catalog catalog = FirmwareFeed::parseMetadata(bytes);
    if (catalog.ok != catalog.error.isEmpty())
        __builtin_trap();
    for (const FirmwareFeed::Release &r : catalog.releases) {
        if (r.sha256.size() != 64 || r.size <= 0 || r.size > FirmwareFeed::maxCabinetBytes || r.guids.isEmpty()
            || r.location.isEmpty() || r.timestamp > catalog.timestamp)
            __builtin_trap();
    }
    return 0;
}
