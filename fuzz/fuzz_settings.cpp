// updateValue over every key with any text: a format error or a value, never a crash.
// The file path key is left out: it starts a read of whatever path the text names.
#include "store/config_notifiter.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const ConfigType keys[] = {
        ConfigType::vendorId,         ConfigType::productId,           ConfigType::usagePages,
        ConfigType::sendPacketLength, ConfigType::receivePacketLength, ConfigType::firmwareWriteAddress,
        ConfigType::firmwareData,     ConfigType::firmwareVersion,     ConfigType::isFilter,
        ConfigType::isAutoUpdate,     ConfigType::receiveTimeout,      ConfigType::sRamSize,
        ConfigType::restartTimeout,
    };
    const ConfigType key = keys[data[0] % (sizeof keys / sizeof keys[0])];
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    ConfigNotifier &config = ConfigNotifier::instance();
    try {
        config.updateValue(key, text);
        // What the store shows reads back to the same value (the image bytes excepted).
        if (key != ConfigType::firmwareData) {
            const QString shown = config.getValueString(key);
            config.updateValue(key, shown);
            if (config.getValueString(key) != shown)
                __builtin_trap();
        }
    } catch (const FormatException &) {
    }
    return 0;
}
