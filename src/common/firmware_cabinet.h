#pragma once

#include "common/firmware_requirements.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <vector>

// Firmware cabinets as the Linux desktop publishes firmware (the archive that
// fwupd installs and the Linux Vendor Firmware Service serves): a .cab archive
// holding the image, an AppStream metainfo file and, when signed, a Jcat file.
// Read and checked whole as pure functions: the archive through libgcab, the
// signatures through libjcat; no store, no event loop, safe on any thread.
namespace FirmwareCabinet {

// What a checked cabinet says about the image it carries.
struct Release
{
    QString componentId;  // the metainfo's <id>
    QString product;      // its <name>, or its id when it has none
    QString version;      // the release's version
    QString notes;        // the release's description, as plain text
    QStringList guids;    // the devices it is for, lower case
    QString firmwareName; // the image's file name in the cabinet
    QString signer;       // the trusted key file that verified its signature; empty: not signed
    QString sha256;       // of the whole cabinet file, lower-case hexadecimal
    // What a unit and the program must meet before the image may go on it.
    FirmwareRequirements::Requirements requirements;
    // How long its product may take to come back after a jump or a restart,
    // when the maker asks for longer than the setting gives (milliseconds).
    std::optional<qint64> restartTimeout;
};

// Which signatures count, and whether an unsigned cabinet does.
struct Trust
{
    // Folders of trusted public keys: Ed25519 keys (*.ed25519) and PKCS#7
    // certificates (*.pem, *.crt, *.cer, *.der), as libjcat reads them.
    QStringList keyFolders;
    bool requireSigned = false;
};

struct Read
{
    bool ok = false;
    QString error; // why not, as a phrase: "the cabinet holds no metainfo file"
    QByteArray image;
    Release release;
};

// Whether the bytes start as a cabinet archive does ("MSCF").
bool isCabinet(const QByteArray &data);

// The image and what the cabinet says of it, once everything is checked:
// sizes and names within the archive, exactly one firmware component, the
// image against the metainfo's SHA-256, and the signatures. An unsigned
// cabinet is taken unless trust requires a signature; a signed one must be
// signed, image and metainfo alike, by a trusted key.
// stop, when given and set, ends the unpacking early (a program told to end).
Read read(const QByteArray &cabinet, const Trust &trust, const std::atomic<bool> *stop = nullptr);

// One firmware component of a metainfo file, as written.
struct Component
{
    QString id;
    QString name;
    QStringList provides; // <provides><firmware type="flashed">, as written
    bool hasRelease = false;
    QString version;
    QString notes;
    QString checksumFile;                            // the file the release's content checksums name
    QString sha256;                                  // the release's SHA-256 content checksum, lower case
    FirmwareRequirements::Requirements requirements; // its <requires>, each as written
    // <custom><value key="com.tavlo.Updater::RestartTimeout">, as written; empty without one.
    QString restartTimeout;
};

// The metainfo's custom value by which a maker asks for a longer wait for its
// product to come back, in milliseconds, within what the setting may hold.
inline constexpr char restartTimeoutKey[] = "com.tavlo.Updater::RestartTimeout";

struct Metainfo
{
    bool ok = false;
    QString error;
    std::vector<Component> firmware; // the components of type "firmware"
};

// A metainfo file's firmware components (<component> or <components> at its root).
Metainfo parseMetainfo(const QByteArray &xml);
// What the component asks of a unit, of the program and of the wait, taken
// into the release; why the cabinet cannot be taken at all (the program does
// not meet it, it cannot be read), or empty.
QString takeWhatItAsks(const Component &component, Release &release);

// The instance ID of a HID device, as the firmware service names it: HIDRAW\VEN_1209&DEV_005C.
QString instanceId(int vendorId, int productId);
// The GUID formed from an instance ID: a name-based UUID (SHA-1) in the DNS namespace, lower case.
QString guidOf(const QString &instanceId);
// A metainfo's <provides> entry as a GUID: as written when it is one, otherwise formed from it as an instance ID.
QString providedGuid(const QString &provides);
// Whether the release is for the device with these IDs.
bool providesFor(const Release &release, int vendorId, int productId);
// Why the image may not go to the device with these IDs, in one sentence;
// empty when it may (a raw image, without a release, may go to any device).
QString refusal(const std::optional<Release> &release, int vendorId, int productId);

// The folder of trusted keys that the package installs.
QString shippedKeyFolder();

// Where a signer is shown: the key that signed it, or "not signed" (also for
// a raw image, which has no release).
QString shownSigner(const std::optional<Release> &release);

} // namespace FirmwareCabinet
