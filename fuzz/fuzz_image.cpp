// Image preparation with the version reader: any bytes, any block size.
#include "common/bin_version_reader.h"
#include "common/firmware_image.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    // The first four bytes choose the block size, small and negative ones included.
    int32_t block = 0;
    std::memcpy(&block, data, 4);
    const QByteArray image(reinterpret_cast<const char *>(data + 4), qsizetype(size - 4));
    const auto prepared = FirmwareImage::prepare(image, block % 70000, 2048);
    if (prepared.padded && prepared.image.size() % (block % 70000) != 0)
        __builtin_trap();
    if (!prepared.image.startsWith(image))
        __builtin_trap();
    (void)BinVersionReader::getBinVersion(image);
    (void)BinVersionReader::getBinBuildNum(image);
    return 0;
}
