#include "intel_hex.h"

#include <algorithm>
#include <map>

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

Decoded failure(int line, const QString &why)
{
    Decoded d;
    d.errorLine = line;
    d.error = why;
    return d;
}

} // namespace

bool looksLikeHex(const QByteArray &content)
{
    if (!content.startsWith(':'))
        return false;
    return std::all_of(content.cbegin(), content.cend(), [](char c) {
        return c == ':' || c == '\r' || c == '\n' || hexValue(c) >= 0;
    });
}

Decoded decode(const QByteArray &content)
{
    // Data by absolute address, in file order; overlaps are found when merging.
    std::multimap<quint64, QByteArray> chunks;
    quint64 base = 0;
    bool ended = false;
    int lineNumber = 0;
    qsizetype at = 0;
    while (at < content.size()) {
        qsizetype end = content.indexOf('\n', at);
        if (end < 0)
            end = content.size();
        QByteArray line = content.mid(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (ended)
            return failure(lineNumber, QStringLiteral("record after the end-of-file record"));
        if (!line.startsWith(':'))
            return failure(lineNumber, QStringLiteral("a record must start with ':'"));
        if ((line.size() - 1) % 2 != 0 || line.size() < 11)
            return failure(lineNumber, QStringLiteral("malformed record"));
        QByteArray bytes;
        for (qsizetype i = 1; i + 1 < line.size(); i += 2) {
            const int hi = hexValue(line[i]), lo = hexValue(line[i + 1]);
            if (hi < 0 || lo < 0)
                return failure(lineNumber, QStringLiteral("not a hexadecimal digit"));
            bytes.append(char(hi * 16 + lo));
        }
        const auto byte = [&](int i) { return quint8(bytes[i]); };
        const int length = byte(0);
        if (bytes.size() != length + 5)
            return failure(lineNumber, QStringLiteral("length %1 does not match the record").arg(length));
        quint8 sum = 0;
        for (char b : bytes)
            sum = quint8(sum + quint8(b));
        if (sum != 0)
            return failure(lineNumber, QStringLiteral("bad checksum"));
        const quint16 offset = quint16(byte(1) << 8 | byte(2));
        const int type = byte(3);
        const QByteArray data = bytes.mid(4, length);
        switch (type) {
        case 0x00:
            if (length > 0)
                chunks.emplace(base + offset, data);
            break;
        case 0x01:
            ended = true;
            break;
        case 0x02:
            if (length != 2)
                return failure(lineNumber, QStringLiteral("extended segment address needs 2 bytes"));
            base = quint64(byte(4) << 8 | byte(5)) << 4;
            break;
        case 0x04:
            if (length != 2)
                return failure(lineNumber, QStringLiteral("extended linear address needs 2 bytes"));
            base = quint64(byte(4) << 8 | byte(5)) << 16;
            break;
        case 0x03:
        case 0x05:
            break; // start addresses: nothing to flash
        default:
            return failure(lineNumber, QStringLiteral("unknown record type %1").arg(type));
        }
    }
    if (!ended)
        return failure(0, QStringLiteral("no end-of-file record"));

    Decoded out;
    out.ok = true;
    if (chunks.empty())
        return out;
    const quint64 low = chunks.begin()->first;
    quint64 high = low;
    for (const auto &[address, data] : chunks)
        high = std::max<quint64>(high, address + quint64(data.size()));
    if (high - low > quint64(maxSpan))
        return failure(0, QStringLiteral("the data spans %1 bytes, more than an image can hold").arg(high - low));
    out.image = QByteArray(qsizetype(high - low), char(0xFF));
    quint64 covered = low;
    for (const auto &[address, data] : chunks) {
        if (address < covered)
            return failure(0, QStringLiteral("data overlaps at address 0x") + QString::number(address, 16).toUpper());
        out.image.replace(qsizetype(address - low), data.size(), data);
        covered = address + quint64(data.size());
    }
    out.startAddress = quint32(low);
    return out;
}

} // namespace IntelHex
