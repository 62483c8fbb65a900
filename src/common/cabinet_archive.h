#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <atomic>
#include <chrono>

// A firmware cabinet's files, unpacked through libgcab within bounds that
// are known before anything is unpacked: the sizes the archive declares, and
// how far into its folders the files lie (a few megabytes that place a file
// gigabytes into a folder make libgcab unpack all the zeros before it). A
// pure function, safe on any thread; a load that is stopped ends at the next
// file.
namespace FirmwareCabinet {

// What a cabinet may hold and cost to unpack: the largest image, and room
// beside it for its metainfo and its signature file (1 MiB each) and more.
constexpr qint64 maxCabinetBytes = (qint64(64) << 20) + (qint64(4) << 20);
// Unpacking within the bounds above takes well under a second here; a
// machine that takes this long is stopped rather than held.
constexpr std::chrono::seconds maxUnpackTime{60};

struct Archive
{
    QHash<QString, QByteArray> files; // by their names in the archive
    QString error;                    // why not, as a phrase
};

// The cabinet's files. stop, when given and set, ends the unpacking at the
// next file ("the unpacking was stopped").
Archive unpack(const QByteArray &cabinet, const std::atomic<bool> *stop = nullptr);

// How many bytes libgcab unpacks to reach every file, from the archive's
// file list alone: per folder, the end of the file that ends last. Negative,
// with why, when the list cannot be read or two files of a folder overlap.
struct Reach
{
    qint64 bytes = -1;
    QString error;
};
Reach unpackedReach(const QByteArray &cabinet);

} // namespace FirmwareCabinet
