#pragma once

#include <QString>
#include <cstdint>

// The integer formatting the whole program shares (its name is that of an
// extension on integers in the program's original design).
namespace IntExtensions {

// "0x" and the upper-case hexadecimal digits of value, left-padded with "0" to
// padding digits; a longer value keeps all its digits. A negative value is
// written as "-0x" and the digits of its magnitude, so that the integer reader
// of the settings store reads the text back to the same value.
QString toHexString(std::int64_t value, int padding = 4);

} // namespace IntExtensions

using IntExtensions::toHexString;
