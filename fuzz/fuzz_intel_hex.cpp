// The Intel HEX decoder over any text.
#include "common/intel_hex.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)IntelHex::looksLikeHex(content);
    const IntelHex::Decoded d = IntelHex::decode(content);
    // The trap ends the process, which the fuzzer records as a crash: an accepted image must not
    // exceed maxSpan.
    if (d.ok && d.image.size() > IntelHex::maxSpan)
        __builtin_trap();
    // A refusal must carry a message.
    if (!d.ok && d.error.isEmpty())
        __builtin_trap();
    return 0;
}
