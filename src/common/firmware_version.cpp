/*
 * Puts version texts in order by working on digit strings instead of machine integers. Each text
 * is split into its dotted parts and an optional build after the colon, stripped of leading zeros,
 * and compare() walks both from the left. A text of another form gives Unordered, which a caller
 * must handle before it tests for the other results. Placeholder texts such as "0.0" do parse, so
 * imageAgainstDevice() asks saysNothing() first.
 */
#include "firmware_version.h"

#include <QStringList>
#include <optional>
#include <vector>

namespace FirmwareVersion {

namespace {

// Digits only, any length: a part is compared by its value without ever
// overflowing, so leading zeros do not count and "0417" is "417".
std::optional<QString> number(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    qsizetype first = 0;
    // Stops before the last digit, so "000" becomes "0" and not an empty string.
    while (first + 1 < text.size() && text[first] == u'0')
        ++first;
    return text.mid(first);
}

int compareNumbers(const QString &a, const QString &b)
{
    // Without leading zeros the shorter number is the smaller: "9" comes before "10".
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

struct Parsed
{
    std::vector<QString> parts;
    std::optional<QString> build;
};

std::optional<Parsed> parse(const QString &text)
{
    const qsizetype colon = text.indexOf(u':');
    const QString head = colon < 0 ? text : text.left(colon);
    const QStringList pieces = head.split(u'.');
    // A lone "3" is refused; an empty piece, as in "3.", fails in number() below.
    if (pieces.size() < 2)
        return std::nullopt;
    Parsed out;
    for (const QString &piece : pieces) {
        const auto n = number(piece);
        if (!n)
            return std::nullopt;
        out.parts.push_back(*n);
    }
    // An image whose build text is empty carries its version alone.
    if (colon >= 0 && colon + 1 < text.size()) {
        const auto n = number(text.mid(colon + 1));
        if (!n)
            return std::nullopt;
        out.build = *n;
    }
    return out;
}

Order fromSign(int sign)
{
    return sign < 0 ? Order::Older : sign > 0 ? Order::Newer : Order::Same;
}

} // namespace

Order compare(const QString &a, const QString &b)
{
    const auto pa = parse(a), pb = parse(b);
    if (!pa || !pb)
        return Order::Unordered;
    const size_t common = std::min(pa->parts.size(), pb->parts.size());
    for (size_t i = 0; i < common; ++i) {
        const int c = compareNumbers(pa->parts[i], pb->parts[i]);
        if (c != 0)
            return fromSign(c);
    }
    // Missing parts do not count as zero: 3.0 is older than 3.0.0.
    if (pa->parts.size() != pb->parts.size())
        return pa->parts.size() < pb->parts.size() ? Order::Older : Order::Newer;
    // Likewise 3.0 is older than 3.0:0.
    if (pa->build.has_value() != pb->build.has_value())
        return pa->build ? Order::Newer : Order::Older;
    return pa->build ? fromSign(compareNumbers(*pa->build, *pb->build)) : Order::Same;
}

bool saysNothing(const QString &deviceVersion)
{
    return deviceVersion.isEmpty() || deviceVersion == QLatin1String("0.0") || deviceVersion == QLatin1String("0.0:0")
           || deviceVersion == QLatin1String("(no answer)");
}

Order imageAgainstDevice(const QString &imageVersion, const QString &deviceVersion)
{
    if (saysNothing(deviceVersion))
        return Order::Newer;
    return compare(imageVersion, deviceVersion);
}

} // namespace FirmwareVersion
