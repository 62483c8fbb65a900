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
    static QString getBinVersion(const QByteArray &image);
    static QString getBinBuildNum(const QByteArray &image);
    static std::uint32_t _bytesToInt(const QByteArray &image, qsizetype offset);
    static QString _bytesToString(const QByteArray &bytes);

private:
    static QString readText(const QByteArray &image, int tableSlot, int textLength);
};
