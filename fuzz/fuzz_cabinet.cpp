// Firmware cabinets and their metainfo: any bytes, read as a cabinet and as
// a metainfo file. With no trusted key, nothing signed may pass.
#include "common/firmware_cabinet.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const FirmwareCabinet::Metainfo metainfo = FirmwareCabinet::parseMetainfo(bytes);
    if (metainfo.ok != metainfo.error.isEmpty())
        __builtin_trap();
    if (!FirmwareCabinet::isCabinet(bytes))
        return 0;
    const FirmwareCabinet::Read read = FirmwareCabinet::read(bytes, {});
    if (read.ok != read.error.isEmpty() || (read.ok && !read.release.signer.isEmpty()))
        __builtin_trap();
    if (read.ok && (read.release.version.isEmpty() || read.release.guids.isEmpty() || read.release.sha256.size() != 64))
        __builtin_trap();
    return 0;
}
