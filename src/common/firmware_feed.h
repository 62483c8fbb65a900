#pragma once

#include "common/firmware_cabinet.h"
#include "common/firmware_requirements.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <vector>

// A firmware feed in the Linux desktop's own format, as pure functions: the
// metadata a firmware service's remote publishes (AppStream <components> of
// type firmware, each release with the location, size and SHA-256 of its
// cabinet; compressed with gzip or zstd, signed with a Jcat file beside it),
// and which of its releases a unit should get. No network, no store, no
// event loop: the feed's store fetches, this reads and decides.
namespace FirmwareFeed {

// Where a feed is, as the setting names it: an https address of a metadata
// file (.xml.gz or .xml.zst, its .jcat beside it), or a folder of cabinets.
struct Source
{
    enum class Kind { None, Https, Folder, Refused };
    Kind kind = Kind::None;
    QString text;     // as set
    QString shown;    // as it may be shown, logged or kept: without the password an address may carry
    QString fileName; // of the metadata file
    QString error;    // with Refused: why, in one sentence
};
Source sourceOf(const QString &text);

// One release of one firmware component, as the metadata describes it.
struct Release
{
    QString componentId;
    QString product; // the component's name, or its id
    QStringList guids;
    QString version;
    QString notes;                                   // the description, as plain text
    QString location;                                // the cabinet: an address, or a path in a folder feed
    QString sha256;                                  // of the whole cabinet file, lower case
    qint64 size = -1;                                // of the cabinet file, in bytes
    qint64 timestamp = 0;                            // seconds since 1970, from timestamp= or date=
    FirmwareRequirements::Requirements requirements; // the component's <requires>, as cabinets read them
};

struct Catalog
{
    bool ok = false;
    QString error; // why not, as a phrase: "it is not AppStream metadata"
    std::vector<Release> releases;
    // The metadata's own time: that of its newest release. A feed older than
    // the one already known is an old copy played back.
    qint64 timestamp = 0;
    QString signer;  // the trusted key that verified the metadata
    int skipped = 0; // releases left out: no location, size or SHA-256 to check a cabinet by
};

// How large a metadata file may be, compressed as fetched and unpacked: a
// maker's feed is kilobytes, the Linux Vendor Firmware Service's whole
// catalogue a few megabytes.
constexpr qint64 maxMetadataBytes = qint64(32) << 20;
constexpr qint64 maxUnpackedMetadataBytes = qint64(128) << 20;
// A signature file is a few kilobytes, as a cabinet's is.
constexpr qint64 maxSignatureBytes = qint64(1) << 20;
// A cabinet is one file; it is no larger than the image it may carry.
constexpr qint64 maxCabinetBytes = qint64(64) << 20;

// The metadata's releases, from its XML text. Read as a stream (the whole
// catalogue of a firmware service is tens of megabytes), bounded in depth.
Catalog parseMetadata(const QByteArray &xml);

// The compression a metadata file's name says: gzip (.gz), zstd (.zst), or none.
enum class Compression { None, Gzip, Zstd };
Compression compressionOf(const QString &fileName);
// Unpacks the data, never past limit bytes: a few kilobytes may claim gigabytes.
struct Unpacked
{
    QByteArray data;
    QString error;
};
Unpacked unpack(const QByteArray &data, Compression compression, qint64 limit = maxUnpackedMetadataBytes);

// Checks the metadata file (as fetched, by its name) against its Jcat file
// with the same trusted keys as cabinets, then unpacks and reads it. It must
// be signed: metadata without a signature, or signed by no trusted key, is
// refused.
Catalog readSigned(const QByteArray &metadata, const QString &fileName, const QByteArray &jcat,
                   const FirmwareCabinet::Trust &trust);

// Why a freshly fetched catalog may not replace the one already known, in one
// sentence; empty when it may.
QString replayRefusal(const Catalog &fetched, const Catalog &known);

// Why the release may not be offered to a unit that runs this version, in
// one sentence; empty when it may. Its requirements must be met, by the unit
// and by this program, as a cabinet's are.
QString requirementsRefusal(const Release &release, const QString &deviceVersion);

// The newest release for the device with these IDs that is newer than what
// it runs and whose requirements it meets; none when there is none.
std::optional<Release> newestFor(const std::vector<Release> &releases, int vendorId, int productId, const QString &deviceVersion);
// The newest release for the device's product, whatever it runs.
std::optional<Release> newestOf(const std::vector<Release> &releases, int vendorId, int productId);

// Why the cabinet fetched for the release is not the one the metadata
// describes (its size, its SHA-256), in one sentence; empty when it is.
QString cabinetMismatch(const Release &release, const QByteArray &cabinet);

// A cabinet's file read whole, up to one byte more than a cabinet may have:
// a regular file only, opened without waiting (the reader of a pipe left in
// its place, or linked to, would wait for a writer for good). Empty, with
// why as a phrase, when it cannot be read.
QByteArray readCabinetFile(const QString &path, QString *why = nullptr);

// The releases of a folder of cabinets: each cabinet read and checked as a
// chosen one is; those that cannot be used are named in skipped, with why.
struct Folder
{
    Catalog catalog;
    QStringList skipped;
};
Folder readFolder(const QString &folder, const FirmwareCabinet::Trust &trust);

} // namespace FirmwareFeed
