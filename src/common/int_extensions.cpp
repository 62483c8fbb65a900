/*
 * Writes a signed 64-bit number as sign, prefix and padded digits: with the default padding, -26
 * gives -0x001A.
 */
#include "int_extensions.h"

namespace IntExtensions {

QString toHexString(std::int64_t value, int padding)
{
    const bool negative = value < 0;
    // Two's complement negation in unsigned arithmetic also covers INT64_MIN.
    const std::uint64_t magnitude = negative ? (~static_cast<std::uint64_t>(value) + 1u) : static_cast<std::uint64_t>(value);
    QString digits = QString::number(magnitude, 16).toUpper();
    // The padding counts digits only, not the sign or the 0x.
    if (digits.size() < padding)
        digits.prepend(QString(padding - digits.size(), QLatin1Char('0')));
    return (negative ? QStringLiteral("-0x") : QStringLiteral("0x")) + digits;
}

} // namespace IntExtensions
