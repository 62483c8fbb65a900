#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// Reads the version block of a firmware image. Offsets 308 and 312 hold the
// base address and the device address of the version table; the table points
// at a version text of at most 4 bytes and a build text of at most 8 bytes.
class BinVersionReader
{
public:
    // The version text, or empty when the image has no version block.
    static QString getBinVersion(const QByteArray &image);
    // The build text ("Num" although it is text), or empty.
    static QString getBinBuildNum(const QByteArray &image);
    // The four bytes at offset as an unsigned little-endian number.
    static std::uint32_t _bytesToInt(const QByteArray &image, qsizetype offset);
    // The bytes up to the first zero byte, each as one Latin-1 character.
    static QString _bytesToString(const QByteArray &bytes);

private:
    static QString readText(const QByteArray &image, int tableSlot, int textLength);
};
