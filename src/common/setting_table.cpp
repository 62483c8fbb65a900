/*
 * Holds the settings as one constant table and answers questions about it: finding a row by key or
 * by name, and wording its numbers, range and help line. The texts build on each other: helpLine()
 * calls rangeText(), which calls shownNumber(), so a changed limit in a row shows up in the help
 * by itself. The rows live as long as the program, so the references, pointers and spans handed
 * out stay valid. Nothing here checks a value against its range; the rows only state it.
 */
#include "setting_table.h"

#include "common/image_limits.h"

#include <algorithm>
#include <cstdio>
#include <limits>

// Marks the captions for the translators (lupdate reads the sources); the
// table itself stays plain C++.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(context, text) text
#endif

namespace {

using Form = SettingDescription::Form;
using Limits32 = std::numeric_limits<std::int32_t>;

// Both limits are held as long long, so that one range can run from a negative 32-bit number to
// the largest unsigned one, as the write address needs.
constexpr long long int32Min = Limits32::min();
constexpr long long uint32Max = std::numeric_limits<std::uint32_t>::max();
// No device takes an hour to restart: a longer wait is a typo, and would hold
// a station's port for as long.
constexpr long long anHourMs = 3600000;

// Report lengths are what hidraw carries at most; an ID is 16 bits on USB and
// HID; the address command carries 32 bits, and an image's marker may give a
// negative address, which stands for its two's complement; a time-out of 0
// would give up on every answer before it could come.
constexpr SettingDescription table[] = {
    {ConfigType::vendorId, "vendorId", QT_TRANSLATE_NOOP("ConfigSettingWidget", "Vendor ID"), Form::HexList, 0, 0xFFFF,
     "the vendor IDs the device filter lets through, a list like 0x1209,0x1234", true},
    {ConfigType::productId, "productId", QT_TRANSLATE_NOOP("ConfigSettingWidget", "Product ID"), Form::HexList, 0, 0xFFFF,
     "the product IDs the device filter lets through, a list like 0x005C,0x005D", true},
    {ConfigType::usagePages, "usagePages", QT_TRANSLATE_NOOP("ConfigSettingWidget", "Usage Page"), Form::HexList, 0, 0xFFFF,
     "the HID usage pages the device filter lets through, a list like 0xFFC0", true, ", "},
    {ConfigType::firmwareVersion, "firmwareVersion", QT_TRANSLATE_NOOP("ConfigSettingWidget", "Firmware Version"), Form::Text, 0,
     0, "the image's version text, as the update window shows it"},
    {ConfigType::receivePacketLength, "receivePacketLength", QT_TRANSLATE_NOOP("ConfigSettingWidget", "Recive Packet Length"),
     Form::Decimal, 1, maxHidReportBytes, "the length of a report received from the device, in bytes", true},
    {ConfigType::sendPacketLength, "sendPacketLength", QT_TRANSLATE_NOOP("ConfigSettingWidget", "Send Packet Length"),
     Form::Decimal, 1, maxHidReportBytes, "the length of a report sent to the device, in bytes", true, ",", minUpdateReportBytes,
     maxUpdateReportBytes},
    {ConfigType::firmwareWriteAddress, "firmwareWriteAddress", QT_TRANSLATE_NOOP("ConfigSettingWidget", "Firmware Address"),
     Form::Hex, int32Min, uint32Max,
     "the address the image is written at, 32 bits, a negative number standing for its two's complement; with an "
     "Intel HEX file it must be where its data starts",
     true},
    {ConfigType::sRamSize, "sRamSize", QT_TRANSLATE_NOOP("ConfigSettingWidget", "SRAM Size"), Form::Decimal, 1, maxImageBytes,
     "the block size: the bytes sent before each program command", true},
    {ConfigType::restartTimeout, "restartTimeout", QT_TRANSLATE_NOOP("ConfigSettingWidget", "Restart Timeout"), Form::Decimal, 1,
     anHourMs,
     "how long a device may take to come back after its jump into update mode and after its restart, in milliseconds "
     "(a firmware cabinet may ask for longer for its product)",
     true},
    {ConfigType::historyDatabase, "historyDatabase", QT_TRANSLATE_NOOP("ConfigSettingWidget", "History Database"), Form::Text, 0,
     0,
     "the production line's PostgreSQL database that every ended row of the update history goes to as well, "
     "postgresql://USER@HOST/DATABASE without a password (libpq reads it from ~/.pgpass); empty: this computer's "
     "history only"},
    {ConfigType::isAutoUpdate, "isAutoUpdate", QT_TRANSLATE_NOOP("ConfigSettingWidget", "Auto update firmware"), Form::Switch, 0,
     1, "stored and shown only"},
    {ConfigType::isFilter, "isFilter", QT_TRANSLATE_NOOP("ConfigSettingWidget", "Device Filter"), Form::Switch, 0, 1,
     "on (T): only devices that pass the filter; off (F): every HID device, and update then takes only a device "
     "named with --device",
     true},
    {ConfigType::receiveTimeout, "receiveTimeout", "", Form::Decimal, 1, Limits32::max(),
     "how long to wait for an answer, in milliseconds", true},
    {ConfigType::batteryThreshold, "batteryThreshold", QT_TRANSLATE_NOOP("ConfigSettingWidget", "Battery Threshold"),
     Form::Decimal, 0, 100,
     "the battery level in percent below which an update on a discharging battery is asked about (the window), "
     "refused (tavlo-flash update, unless --ignore-power) or waited out (watch); 0 turns the check off",
     true},
    {ConfigType::feed, "feed", "", Form::Text, 0, 0,
     "where new firmware is published: an https address of a metadata file (.xml.gz or .xml.zst, signed by the .jcat "
     "file beside it) or a folder of firmware cabinets; empty for none"},
    {ConfigType::firmwareFilePath, "firmwareFilePath", "", Form::Text, 0, 0, "the image's file"},
    {ConfigType::firmwareData, "firmwareData", "", Form::Bytes, 0, 0, "the image's bytes"},
};

} // namespace

// A view of the table itself, not a copy; its order is the rows' order, which is not that of the
// ConfigType values.
std::span<const SettingDescription> settingTable()
{
    return table;
}

// Searches by key because the rows are not in the enum's order, so the key's number is no index
// into them.
const SettingDescription &describe(ConfigType key)
{
    // The result is dereferenced without a look at the end, so each ConfigType value must have a
    // row: a new key needs its row in the same change.
    return *std::find_if(std::begin(table), std::end(table), [key](const SettingDescription &s) { return s.key == key; });
}

// The name must match exactly, upper and lower case included. Rows that --set does not take are
// found too, such as "feed", so a caller that sets values has to look at commandLine itself.
const SettingDescription *findSetting(std::string_view name)
{
    const auto it =
        std::find_if(std::begin(table), std::end(table), [name](const SettingDescription &s) { return s.name == name; });
    // The end of the table is no row and must not be dereferenced, hence the test before the
    // address is taken.
    return it == std::end(table) ? nullptr : &*it;
}

std::string shownNumber(const SettingDescription &setting, long long value)
{
    // Only the Decimal form is written in decimal; any other form falls through to the hexadecimal
    // text below.
    if (setting.form == Form::Decimal)
        return std::to_string(value);
    // The store's hexadecimal form: 0x, upper-case digits, at least four.
    const unsigned long long magnitude =
        value < 0 ? ~static_cast<unsigned long long>(value) + 1u : static_cast<unsigned long long>(value);
    // Room to spare: a 64-bit magnitude has at most 16 hexadecimal digits, plus the closing zero.
    char digits[32];
    // 2048 becomes 0800. For -2147483648 the negation gives the magnitude 80000000, and the sign
    // is put in front on the next line.
    std::snprintf(digits, sizeof digits, "%04llX", static_cast<unsigned long long>(magnitude));
    return (value < 0 ? "-0x" : "0x") + std::string(digits);
}

// An empty result means that the form has no range to tell, and helpLine() relies on that.
std::string rangeText(const SettingDescription &setting)
{
    switch (setting.form) {
    case Form::Switch: return "T or F";
    // These rows carry 0 and 0 as limits, which would otherwise read as a range from 0 to 0.
    case Form::Text:
    case Form::Bytes: return {};
    case Form::Decimal:
    case Form::Hex:
    case Form::HexList: break;
    }
    // Both ends take the setting's own form: batteryThreshold gives "0 to 100", and vendorId
    // "0x0000 to 0xFFFF", to which the next line adds "each" because the limits hold for the
    // entries and not for the list.
    const std::string range = shownNumber(setting, setting.min) + " to " + shownNumber(setting, setting.max);
    return setting.form == Form::HexList ? "each " + range : range;
}

// For sendPacketLength the parts join up as "the length of a report sent to the device, in bytes
// (an update needs 6 to 257); 1 to 4096".
std::string helpLine(const SettingDescription &setting)
{
    std::string line(setting.help);
    // Equal limits, 0 and 0 by default, stand for no narrower range. A range of one single value
    // would therefore not be shown either.
    if (setting.updateMin != setting.updateMax)
        line += " (an update needs " + shownNumber(setting, setting.updateMin) + " to " + shownNumber(setting, setting.updateMax)
                + ")";
    const std::string range = rangeText(setting);
    // Text and Bytes settings end with their help, without a dangling semicolon.
    return range.empty() ? line : line + "; " + range;
}
