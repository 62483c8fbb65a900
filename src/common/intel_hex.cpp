#include "intel_hex.h"

#include <algorithm>
#include <vector>

namespace IntelHex {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

int byteAt(const char *hex)
{
    return hexValue(hex[0]) * 16 + hexValue(hex[1]);
}

qsizetype afterByteOrderMark(const QByteArray &content)
{
    return content.startsWith("\xEF\xBB\xBF") ? 3 : 0;
}

Decoded failure(int line, const QString &why)
{
    Decoded d;
    d.errorLine = line;
    d.error = why;
    return d;
}

// One checked data record: where its bytes go and where their digits are.
struct Data
{
    quint64 address;
    const char *digits;
    int length;
};

// Walks the records of the text, checking each; calls onData for every data
// record. An empty error means the whole text was read up to its end record.
template <typename OnData>
Decoded walk(const QByteArray &content, OnData onData)
{
    const char *const text = content.constData();
    qsizetype end = content.size();
    // A closing Ctrl-Z (old DOS tools) and white space after the last line are framing.
    while (end > 0 && (text[end - 1] == '\x1A' || isBlank(text[end - 1])))
        --end;
    quint64 base = 0;
    bool segmented = false; // the base came from an extended segment address
    bool ended = false;
    int lineNumber = 0;
    qsizetype at = afterByteOrderMark(content);
    while (at < end) {
        qsizetype lineEnd = content.indexOf('\n', at);
        if (lineEnd < 0 || lineEnd > end)
            lineEnd = end;
        const char *line = text + at;
        qsizetype size = lineEnd - at;
        at = lineEnd + 1;
        ++lineNumber;
        while (size > 0 && isBlank(line[size - 1]))
            --size;
        if (size == 0)
            continue;
        if (ended)
            return failure(lineNumber, QStringLiteral("record after the end-of-file record"));
        if (line[0] != ':')
            return failure(lineNumber, QStringLiteral("a record must start with ':'"));
        if ((size - 1) % 2 != 0 || size < 11)
            return failure(lineNumber, QStringLiteral("malformed record"));
        for (qsizetype i = 1; i < size; ++i) {
            if (hexValue(line[i]) < 0)
                return failure(lineNumber, QStringLiteral("not a hexadecimal digit"));
        }
        const char *digits = line + 1;
        const int length = byteAt(digits);
        if ((size - 1) / 2 != length + 5)
            return failure(lineNumber, QStringLiteral("length %1 does not match the record").arg(length));
        quint8 sum = 0;
        for (int i = 0; i < length + 5; ++i)
            sum = quint8(sum + byteAt(digits + 2 * i));
        if (sum != 0)
            return failure(lineNumber, QStringLiteral("bad checksum"));
        const quint16 offset = quint16(byteAt(digits + 2) << 8 | byteAt(digits + 4));
        const int type = byteAt(digits + 6);
        const char *data = digits + 8;
        switch (type) {
        case 0x00: {
            if (length == 0)
                break;
            // Within a segment the offset wraps at 64 KiB, as the format
            // defines: a record running past it continues at the segment's start.
            const int first = segmented ? std::min(length, 0x10000 - offset) : length;
            if (!segmented && base + offset + quint64(length) > (quint64(1) << 32))
                return failure(lineNumber, QStringLiteral("data runs past the 32-bit address space"));
            if (const QString why = onData(Data{base + offset, data, first}); !why.isEmpty())
                return failure(0, why);
            if (first < length) {
                if (const QString why = onData(Data{base, data + 2 * first, length - first}); !why.isEmpty())
                    return failure(0, why);
            }
            break;
        }
        case 0x01: ended = true; break;
        case 0x02:
            if (length != 2)
                return failure(lineNumber, QStringLiteral("extended segment address needs 2 bytes"));
            base = quint64(byteAt(data) << 8 | byteAt(data + 2)) << 4;
            segmented = true;
            break;
        case 0x04:
            if (length != 2)
                return failure(lineNumber, QStringLiteral("extended linear address needs 2 bytes"));
            base = quint64(byteAt(data) << 8 | byteAt(data + 2)) << 16;
            segmented = false;
            break;
        case 0x03:
        case 0x05: break; // start addresses: nothing to flash
        default: return failure(lineNumber, QStringLiteral("unknown record type %1").arg(type));
        }
    }
    if (!ended)
        return failure(0, QStringLiteral("no end-of-file record"));
    Decoded ok;
    ok.ok = true;
    return ok;
}

} // namespace

bool looksLikeHex(const QByteArray &content)
{
    qsizetype at = afterByteOrderMark(content);
    while (at < content.size() && isBlank(content[at]))
        ++at;
    if (at + 11 > content.size() || content[at] != ':')
        return false;
    for (qsizetype i = at + 1; i < at + 11; ++i) {
        if (hexValue(content[i]) < 0)
            return false;
    }
    return true;
}

Decoded decode(const QByteArray &content)
{
    // First pass: check every record and find the span of the data.
    quint64 low = ~quint64(0);
    quint64 high = 0;
    Decoded checked = walk(content, [&](const Data &d) {
        low = std::min(low, d.address);
        high = std::max(high, d.address + quint64(d.length));
        return QString();
    });
    if (!checked.ok)
        return checked;
    if (high == 0)
        return checked; // no data at all: an empty image
    if (high - low > quint64(maxSpan))
        return failure(0, QStringLiteral("the data spans %1 bytes, more than an image can hold").arg(high - low));

    // Second pass: the bytes go straight into the image; a bit per byte finds overlaps.
    Decoded out;
    out.image = QByteArray(qsizetype(high - low), char(0xFF));
    out.startAddress = quint32(low);
    std::vector<bool> written(size_t(high - low), false);
    char *image = out.image.data();
    const Decoded filled = walk(content, [&](const Data &d) {
        const size_t at = size_t(d.address - low);
        for (int i = 0; i < d.length; ++i) {
            if (written[at + size_t(i)])
                return QStringLiteral("data overlaps at address 0x") + QString::number(d.address + quint64(i), 16).toUpper();
            written[at + size_t(i)] = true;
            image[at + size_t(i)] = char(byteAt(d.digits + 2 * i));
        }
        return QString();
    });
    if (!filled.ok)
        return filled;
    out.ok = true;
    return out;
}

} // namespace IntelHex
