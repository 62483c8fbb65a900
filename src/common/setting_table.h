#pragma once

// Every setting described once: its key, the command line's name for it, its
// caption on the configuration screen, its text form, its range and its help
// line. The settings store's checks, the command line's keys, --help, the
// manual pages, the completion and the screen's captions all come from this
// table. Plain C++: the help pages are built without Qt.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The settings by key, in the store's declared order.
enum class ConfigType {
    vendorId = 0,
    productId = 1,
    usagePages = 2,
    sendPacketLength = 3,
    receivePacketLength = 4,
    firmwareWriteAddress = 5,
    firmwareFilePath = 6,
    firmwareData = 7,
    firmwareVersion = 8,
    isFilter = 9,
    isAutoUpdate = 10,
    receiveTimeout = 11,
    sRamSize = 12,
    restartTimeout = 13,
    historyDatabase = 14,
    batteryThreshold = 15,
    feed = 16,
};

struct SettingDescription
{
    enum class Form {
        Decimal, // one number, shown in decimal
        Hex,     // one number, shown as 0x and at least four digits
        HexList, // numbers separated by commas, each shown as Hex
        Switch,  // exactly T or F
        Text,    // any text
        Bytes,   // the image itself
    };
    ConfigType key;
    std::string_view name;    // the command line's key: "sendPacketLength"
    std::string_view caption; // on the configuration screen; empty when it is not there
    Form form;
    long long min = 0, max = 0;       // what a number (each one of a list) may be
    std::string_view help = {};       // what it is, for --help; the range follows it
    bool commandLine = false;         // tavlo-flash --set takes it
    std::string_view separator = ","; // between the entries of a list, as it is shown
    // What an update needs, where that is narrower than what the setting holds
    // (the update plan refuses the rest); 0 and 0 for no narrower range.
    long long updateMin = 0, updateMax = 0;
};

// In the configuration screen's order, then the settings it does not show.
std::span<const SettingDescription> settingTable();
const SettingDescription &describe(ConfigType key);
// The setting the command line names so; null for none.
const SettingDescription *findSetting(std::string_view name);

// A number as the setting shows it: 2048, or 0x0800 (a sign before the 0x).
std::string shownNumber(const SettingDescription &setting, long long value);
// "1 to 4096", "-0x80000000 to 0xFFFFFFFF", "T or F".
std::string rangeText(const SettingDescription &setting);
// The line --help gives the setting: its help, then what it takes.
std::string helpLine(const SettingDescription &setting);
