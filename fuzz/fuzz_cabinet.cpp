// Firmware cabinets and their metainfo: any bytes, read as a cabinet and as
// a metainfo file. With no trusted key, nothing signed may pass; a
// requirement that cannot be read or checked is never met.
#include "common/firmware_cabinet.h"

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const FirmwareCabinet::Metainfo metainfo = FirmwareCabinet::parseMetainfo(bytes);
    if (metainfo.ok != metainfo.error.isEmpty())
        __builtin_trap();
    using Kind = FirmwareRequirements::Requirement::Kind;
    for (const FirmwareCabinet::Component &c : metainfo.firmware) {
        const bool checkable = std::all_of(c.requirements.begin(), c.requirements.end(),
                                           [](const auto &r) { return r.kind == Kind::Firmware || r.kind == Kind::Program; });
        for (const QString unit : {QStringLiteral("1.0:7"), QStringLiteral("0.0:0"), QStringLiteral("beta")}) {
            const QString why = FirmwareRequirements::refusal(c.requirements, unit, QStringLiteral("1.0.0"));
            if (!checkable && why.isEmpty())
                __builtin_trap();
        }
        for (const auto &r : c.requirements)
            if (FirmwareRequirements::written(r).isEmpty() && !r.element.isEmpty())
                __builtin_trap();
    }
    if (!FirmwareCabinet::isCabinet(bytes))
        return 0;
    const FirmwareCabinet::Read read = FirmwareCabinet::read(bytes, {});
    if (read.ok != read.error.isEmpty() || (read.ok && !read.release.signer.isEmpty()))
        __builtin_trap();
    if (read.ok && (read.release.version.isEmpty() || read.release.guids.isEmpty() || read.release.sha256.size() != 64))
        __builtin_trap();
    // A cabinet that loads asks nothing of the program that it does not meet.
    if (read.ok
        && !FirmwareRequirements::programRefusal(read.release.requirements, FirmwareRequirements::programVersion()).isEmpty())
        __builtin_trap();
    return 0;
}
