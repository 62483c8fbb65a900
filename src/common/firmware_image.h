#pragma once

#include "common/firmware_cabinet.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <optional>

// Firmware files read, decoded and prepared as pure functions: no store, no
// event loop, safe on any thread. The settings store runs them on a worker and
// takes what they give; the update plan is built from the result.
namespace FirmwareImage {

// What preparing an image gives: the address from its marker (or the one
// given), the image padded to whole blocks, and its version text.
struct Prepared
{
    QByteArray image;
    qint64 address = 0;
    QString version;
    bool padded = false;     // false: padding to whole blocks would pass the image limit
    bool fromMarker = false; // the address came from the image's marker
};

// The address the image's marker says its first byte belongs at (a signed
// 32-bit value after A5 A5 ED AE at offset 304); none without a marker.
std::optional<qint32> markedAddress(const QByteArray &image);

// The address marker, padding to a multiple of blockSize (zero bytes), and the
// version and build texts read from the padded image. A block size of zero or
// less, or padding past the image limit, leaves the image as it is.
Prepared prepare(QByteArray image, qint64 blockSize, qint64 address);

// Pads the image with zero bytes to a multiple of blockSize, in place; false,
// and the image as it was, when that would pass the image limit (or the block
// size is not positive).
bool padToBlocks(QByteArray &image, qint64 blockSize);

// A file read, decoded when it is Intel HEX, and prepared.
struct Loaded
{
    bool ok = false;
    QString error; // why not, when !ok
    Prepared prepared;
    bool empty = false;
    // Set for an Intel HEX file: the address its records put the first byte at.
    std::optional<quint32> hexStart;
    qint64 hexBytes = 0;
    // SHA-256 of the bytes as read, in hexadecimal: what sha256sum says of the file.
    QByteArray sha256;
    // Set for a firmware cabinet: what it says of the image, checked.
    std::optional<FirmwareCabinet::Release> release;
};

// A chosen file, by its name as the file system has it (any bytes, not only
// UTF-8): a regular file of at most the image limit (a cabinet: the image
// limit and room for its metainfo and signature), read whole, decoded when
// it is Intel HEX, unpacked and checked against trust when it is a firmware
// cabinet (whose release version must be the image's, when the image carries
// one; when it carries none, the restarted device must report the release's),
// padded to whole blocks. A cabinet's image is decoded as a chosen file is.
// A file named *.cab must be a cabinet. With trust.requireSigned, only a
// signed cabinet is taken. stop, when given and set, ends the unpacking of a
// cabinet early.
Loaded loadFile(const QByteArray &nativePath, qint64 blockSize, const FirmwareCabinet::Trust &trust = {},
                const std::atomic<bool> *stop = nullptr);

// The image the program carries, from its resources (raw bytes, never decoded).
Loaded loadResource(const QString &name, qint64 blockSize);

// The resource name of the shipped image.
QString shippedResource();

// Whether an image's version text says anything: an image without a version
// block has ":" (or nothing), which no device can be checked against.
bool carriesVersion(const QString &version);
// An image's version text as people read it: "unknown" when it says nothing.
QString shownVersion(const QString &version);

} // namespace FirmwareImage
