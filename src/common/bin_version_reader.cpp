/*
 * Finds version and build text by turning device addresses stored in the image into file offsets:
 * each address minus the base. Every offset is checked against the image's length before it is
 * read, and an image that fails a check gives an empty string.
 */
#include "bin_version_reader.h"

std::uint32_t BinVersionReader::_bytesToInt(const QByteArray &image, qsizetype offset)
{
    // Through quint8 first: a plain char of 0xA5 could be negative and would spread ones over the
    // upper bytes.
    const auto b = [&](qsizetype i) { return static_cast<std::uint32_t>(static_cast<quint8>(image[offset + i])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

QString BinVersionReader::_bytesToString(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

QString BinVersionReader::readText(const QByteArray &image, int tableSlot, int textLength)
{
    const qint64 length = image.size();
    if (length < 316)
        return {};
    // All arithmetic in 64 bits: the addresses are unsigned 32-bit values and
    // their differences may be negative.
    const qint64 base = _bytesToInt(image, 308);
    const qint64 table = qint64(_bytesToInt(image, 312)) - base;
    // With base 0x1000 and table address 0x1200 the table is at offset 512; slot 1 then needs 520
    // bytes.
    if (table < 0 || table + 4 * (tableSlot + 1) > length)
        return {};
    const qint64 text = qint64(_bytesToInt(image, table + 4 * tableSlot)) - base;
    if (text < 0 || text + textLength > length)
        return {};
    return _bytesToString(image.mid(text, textLength)).trimmed();
}

QString BinVersionReader::getBinVersion(const QByteArray &image)
{
    return readText(image, 0, 4);
}

QString BinVersionReader::getBinBuildNum(const QByteArray &image)
{
    return readText(image, 1, 8);
}
