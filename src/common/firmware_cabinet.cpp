// GLib's headers come before Qt's: Qt's keywords (signals, slots) would
// rename members of GLib's structures. libjcat's header declares no C linkage.
#include <libgcab.h>
extern "C" {
#include <jcat.h>
}

#include "firmware_cabinet_impl.h"

#include "common/cabinet_archive.h"
#include "common/cabinet_keys.h"
#include "common/image_limits.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QUuid>
#include <QXmlStreamReader>

#ifndef TAVLO_TRUSTED_KEYS_DIR
// A build may define a folder of its own; shippedKeyFolder() gives whichever is set here.
#define TAVLO_TRUSTED_KEYS_DIR "/usr/share/tavlo-updater/trusted-keys"
#endif

namespace FirmwareCabinet {

namespace {

// A metainfo or a signature file is text of a few kilobytes; more is not one.
constexpr qint64 maxTextFileBytes = qint64(1) << 20;
const QString signatureFileName = QStringLiteral("firmware.jcat");
// Taken when the component's checksum names no file.
const QString defaultFirmwareName = QStringLiteral("firmware.bin");

// The early returns of read() all go through here with a fresh Read, so a release or image filled
// in halfway never reaches the caller.
Read refused(const QString &why)
{
    Read out;
    out.error = why;
    return out;
}

// GLib may fail without setting an error, hence the words for null.
QString message(const GError *error)
{
    return error ? QString::fromUtf8(error->message) : QStringLiteral("no reason given");
}

// Names come from the archive: quoted, so that a name of spaces or nothing still shows.
QString quoted(const QString &name)
{
    return u'"' + name + u'"';
}

// Lower-case hex. read() compares it as plain text, so a metainfo's checksum has to arrive in the
// same form to match.
QString sha256Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace

// ---- signatures, by which the feed's metadata is checked too ----

namespace Jcat {

// GPG counts as a signature here although verifiedBy() passes it over: a cabinet signed with GPG
// alone is then refused as signed by no trusted key, and not taken for an unsigned one.
bool isSignature(JcatBlobKind kind)
{
    return kind == JCAT_BLOB_KIND_ED25519 || kind == JCAT_BLOB_KIND_PKCS7 || kind == JCAT_BLOB_KIND_GPG;
}

// No value for signatures and unknown kinds, which checksumMismatch() then skips.
std::optional<QCryptographicHash::Algorithm> checksumKind(JcatBlobKind kind)
{
    switch (kind) {
    case JCAT_BLOB_KIND_SHA256: return QCryptographicHash::Sha256;
    case JCAT_BLOB_KIND_SHA512: return QCryptographicHash::Sha512;
    case JCAT_BLOB_KIND_SHA1: return QCryptographicHash::Sha1;
    default: break;
    }
    return std::nullopt;
}

// The array is released on return but the blobs belong to the item, so the pointers are good only
// while the caller holds the item.
std::vector<JcatBlob *> blobsOf(JcatItem *item)
{
    std::vector<JcatBlob *> out;
    g_autoptr(GPtrArray) blobs = jcat_item_get_blobs(item);
    for (guint i = 0; blobs && i < blobs->len; ++i)
        out.push_back(JCAT_BLOB(g_ptr_array_index(blobs, i))); // the item keeps them
    return out;
}

// Tries every key on every blob until one verifies, and names that key as the signer. A null item,
// one the signature file does not list, gives an empty result, which the caller reads as signed by
// no trusted key.
Verified verifiedBy(const std::vector<TrustedKey> &keys, JcatItem *item, const QByteArray &data)
{
    Verified out;
    if (!item)
        return out;
    // Wraps the caller's bytes without a copy, so data must outlive this call's use of them.
    g_autoptr(GBytes) bytes = g_bytes_new_static(data.constData(), gsize(data.size()));
    const std::vector<JcatBlob *> blobs = blobsOf(item);
    for (const TrustedKey &key : keys) {
        for (JcatBlob *blob : blobs) {
            const JcatBlobKind kind = jcat_blob_get_kind(blob);
            // GPG would consult a keyring of its own, outside the trusted folders.
            if (kind != JCAT_BLOB_KIND_ED25519 && kind != JCAT_BLOB_KIND_PKCS7)
                continue;
            g_autoptr(GError) error = nullptr;
            g_autoptr(JcatResult) result =
                jcat_context_verify_blob(key.context.get(), bytes, blob, JCAT_VERIFY_FLAG_NONE, &error);
            if (result) {
                out.signer = key.name;
                // An expired certificate met earlier no longer matters once another key verifies.
                out.outOfTime.clear();
                return out;
            }
            // Only the first reason of time is kept; once there is one, later failures are not
            // looked into.
            if (out.outOfTime.isEmpty()) {
                const QString why = timeRefusal(key, data, blob);
                if (!why.isEmpty())
                    out.outOfTime = QStringLiteral("%1 would verify it, but %2").arg(key.name, why);
            }
        }
    }
    return out;
}

// A checksum the signature file gives that does not match; empty when all match.
QString checksumMismatch(JcatItem *item, const QByteArray &data)
{
    // A missing item is no mismatch: checksums are optional, and for a signed cabinet verifiedBy()
    // is what catches the gap.
    if (!item)
        return {};
    for (JcatBlob *blob : blobsOf(item)) {
        const auto algorithm = checksumKind(jcat_blob_get_kind(blob));
        if (!algorithm)
            continue;
        g_autofree gchar *given = jcat_blob_get_data_as_string(blob);
        // The text may come in capitals or with white space around it; the computed digest is bare
        // lower-case hex.
        const QString expected = QString::fromUtf8(given).trimmed().toLower();
        if (QString::fromLatin1(QCryptographicHash::hash(data, *algorithm).toHex()) != expected)
            return QString::fromUtf8(jcat_blob_kind_to_string(jcat_blob_get_kind(blob)));
    }
    return {};
}

// A Jcat file is JSON, compressed with gzip. libjcat would unpack it without
// a bound (a megabyte of it inflates to a gigabyte) and parse it by recursion
// (a kilobyte of brackets exhausts the stack), so it is unpacked and looked at
// here first; what passes is a few kilobytes nested five deep.

constexpr int maxJsonDepth = 32;

// Counts open brackets outside strings in one pass, without recursion of its own. 32 nested arrays
// pass and the 33rd opening bracket stops the scan. It does not check that brackets pair up;
// malformed JSON is left to the parser.
bool nestsTooDeeply(const QByteArray &json)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            // Skips the escaped character, so that the quote in \" does not end the string and
            // expose brackets that are only text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxJsonDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Unpacks in chunks of 16 KiB and keeps what it has read so far. On an error json may hold a
// partial or too deeply nested text, so callers must look at error before they parse it.
SignatureText signatureText(const QByteArray &compressed)
{
    SignatureText out;
    g_autoptr(GBytes) bytes = g_bytes_new_static(compressed.constData(), gsize(compressed.size()));
    g_autoptr(GInputStream) raw = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(GZlibDecompressor) gunzip = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
    g_autoptr(GInputStream) stream = g_converter_input_stream_new(raw, G_CONVERTER(gunzip));
    char chunk[16384];
    for (;;) {
        g_autoptr(GError) error = nullptr;
        const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &error);
        if (n < 0) {
            out.error = QStringLiteral("cannot be read (%1)").arg(message(error));
            return out;
        }
        if (n == 0)
            break;
        // Checked before the append, so json never grows past the bound: exactly 1048576 bytes
        // pass, one more is refused.
        if (out.json.size() + n > maxTextFileBytes) {
            out.error =
                QStringLiteral("would unpack to more than %1 bytes, more than a signature file may have").arg(maxTextFileBytes);
            return out;
        }
        out.json.append(chunk, n);
    }
    if (nestsTooDeeply(out.json))
        out.error = QStringLiteral("nests deeper than %1 levels, deeper than a signature file does").arg(maxJsonDepth);
    return out;
}

} // namespace Jcat

namespace {

using namespace Jcat;

// Three outcomes: an error refuses the cabinet, a signer names the key that verified the image,
// and both empty means an unsigned cabinet that the settings allow.
struct Signing
{
    QString error;
    QString signer;
};

// Goes from cheap to costly: size, unpacking, parsing and checksums come before any key is read.
// Both the firmware and its metainfo must verify once anything in the signature file is signed.
Signing checkSignatures(const Archive &archive, const QString &firmwareName, const QString &metainfoName, const Trust &trust)
{
    // Serves two cases: no signature file at all, and one that holds checksums but no signature.
    const auto notSigned = [&]() -> Signing {
        if (trust.requireSigned)
            return {QStringLiteral("the cabinet is not signed, and only signed firmware is taken (--require-signed)"), {}};
        return {};
    };
    if (!archive.files.contains(signatureFileName))
        return notSigned();
    const QByteArray &jcatData = archive.files[signatureFileName];
    // This bounds the compressed size; signatureText() bounds the unpacked one.
    if (jcatData.size() > maxTextFileBytes)
        return {QStringLiteral("its signature file %1 has %2 bytes, more than a signature file may have")
                    .arg(signatureFileName)
                    .arg(jcatData.size()),
                {}};
    const SignatureText text = signatureText(jcatData);
    if (!text.error.isEmpty())
        return {QStringLiteral("its signature file %1 %2").arg(signatureFileName, text.error), {}};
    g_autoptr(JcatFile) jcat = jcat_file_new();
    g_autoptr(GError) error = nullptr;
    if (!jcat_file_import_json(jcat, text.json.constData(), JCAT_IMPORT_FLAG_NONE, &error))
        return {QStringLiteral("its signature file %1 cannot be read (%2)").arg(signatureFileName, message(error)), {}};

    // Null when the file lists no such name; checksumMismatch() and verifiedBy() both accept that.
    // A found item is a reference the caller must release, which the g_autoptr variables below do.
    const auto itemOf = [&](const QString &name) -> JcatItem * {
        g_autoptr(GError) notFound = nullptr;
        return jcat_file_get_item_by_id(jcat, name.toUtf8().constData(), &notFound);
    };
    g_autoptr(JcatItem) firmwareItem = itemOf(firmwareName);
    g_autoptr(JcatItem) metainfoItem = itemOf(metainfoName);
    // Runs before the question of signing, so a wrong checksum refuses an unsigned cabinet too.
    // The pairs only borrow the items.
    for (const auto &[name, item] : {std::pair{firmwareName, firmwareItem}, std::pair{metainfoName, metainfoItem}}) {
        const QString kind = checksumMismatch(item, archive.files.value(name));
        if (!kind.isEmpty())
            return {QStringLiteral("%1 does not match its %2 checksum in %3").arg(quoted(name), kind, signatureFileName), {}};
    }

    // Looks through all items, not just the two of interest: a signature on any other file also
    // makes the cabinet signed, and then the firmware and metainfo must both verify.
    bool signedAtAll = false;
    g_autoptr(GPtrArray) items = jcat_file_get_items(jcat);
    for (guint i = 0; items && i < items->len && !signedAtAll; ++i)
        for (JcatBlob *blob : blobsOf(JCAT_ITEM(g_ptr_array_index(items, i))))
            signedAtAll = signedAtAll || isSignature(jcat_blob_get_kind(blob));
    if (!signedAtAll)
        return notSigned();

    // Signed, it must be signed whole: the metainfo names the product and the
    // version, and an image signed for one product must not be passed off as
    // another's under a metainfo of someone else's making.
    const TrustedKeys trusted = readTrustedKeys(trust.keyFolders);
    // One folder or key that another user can write spoils the whole set, so no key from it is
    // tried.
    if (!trusted.error.isEmpty())
        return {QStringLiteral("the cabinet is signed, but its signature cannot be checked: %1").arg(trusted.error), {}};
    const std::vector<TrustedKey> &keys = trusted.keys;
    const QString folders = trust.keyFolders.isEmpty() ? QStringLiteral("none") : trust.keyFolders.join(QStringLiteral(", "));
    if (keys.empty())
        return {QStringLiteral("the cabinet is signed, but no trusted key was found to check it with (trusted key "
                               "folders: %1)")
                    .arg(folders),
                {}};
    const Verified image = verifiedBy(keys, firmwareItem, archive.files.value(firmwareName));
    // Asked before the general refusal, so that an expired certificate is reported as such and not
    // as an unknown key.
    if (image.signer.isEmpty() && !image.outOfTime.isEmpty())
        return {QStringLiteral("the cabinet is signed, but the signature of %1 is not valid now: %2")
                    .arg(quoted(firmwareName), image.outOfTime),
                {}};
    if (image.signer.isEmpty())
        return {QStringLiteral("the cabinet is signed, but %1 is signed by no trusted key (trusted key folders: %2)")
                    .arg(quoted(firmwareName), folders),
                {}};
    const Verified metainfo = verifiedBy(keys, metainfoItem, archive.files.value(metainfoName));
    if (metainfo.signer.isEmpty() && !metainfo.outOfTime.isEmpty())
        return {QStringLiteral("the cabinet is signed, but the signature of its metainfo %1 is not valid now: %2")
                    .arg(quoted(metainfoName), metainfo.outOfTime),
                {}};
    if (metainfo.signer.isEmpty())
        return {QStringLiteral("the cabinet is signed, but its metainfo %1 is signed by no trusted key (trusted key "
                               "folders: %2)")
                    .arg(quoted(metainfoName), folders),
                {}};
    // The metainfo may have been verified by a different trusted key; only the image's signer is
    // reported.
    return {{}, image.signer};
}

} // namespace

// Looks only at the four-byte mark that opens a cabinet file; whether the rest holds together is
// for unpack() to find out.
bool isCabinet(const QByteArray &data)
{
    return data.startsWith("MSCF");
}

// Each step relies on the ones before it: unpack, find the single component, tie the image to it
// by checksum, check signatures, and only then take over what the metainfo asks for. ok is set
// last, after every refusal is past. The stop flag is handed to unpack() and not looked at here.
Read read(const QByteArray &cabinet, const Trust &trust, const std::atomic<bool> *stop)
{
    const Archive archive = unpack(cabinet, stop);
    if (!archive.error.isEmpty())
        return refused(archive.error);

    QStringList metainfoNames;
    for (auto it = archive.files.cbegin(); it != archive.files.cend(); ++it)
        if (it.key().endsWith(QStringLiteral(".metainfo.xml"), Qt::CaseInsensitive))
            metainfoNames << it.key();
    // With a fixed order, the same cabinet always reports the same faulty metainfo first.
    metainfoNames.sort();
    if (metainfoNames.isEmpty())
        return refused(QStringLiteral("the cabinet holds no metainfo file (NAME.metainfo.xml)"));
    // The file name is kept because the signature check looks the metainfo up by it.
    std::vector<std::pair<Component, QString>> components; // with the file that describes it
    for (const QString &name : std::as_const(metainfoNames)) {
        const QByteArray &xml = archive.files[name];
        if (xml.size() > maxTextFileBytes)
            return refused(QStringLiteral("its metainfo %1 has %2 bytes, more than a metainfo file may have")
                               .arg(quoted(name))
                               .arg(xml.size()));
        const Metainfo metainfo = parseMetainfo(xml);
        if (!metainfo.ok)
            return refused(QStringLiteral("its metainfo %1 cannot be read: %2").arg(quoted(name), metainfo.error));
        for (const Component &c : metainfo.firmware)
            components.emplace_back(c, name);
    }
    if (components.empty())
        return refused(QStringLiteral("its metainfo describes no firmware component"));
    // Counted over all metainfo files together: two files with one component each are refused just
    // like one file with two.
    if (components.size() > 1)
        return refused(
            QStringLiteral("the cabinet describes %1 firmware components; it must describe exactly one").arg(components.size()));
    const auto &[component, metainfoName] = components.front();
    if (!component.hasRelease)
        return refused(QStringLiteral("its metainfo names no release"));
    if (component.version.isEmpty())
        return refused(QStringLiteral("its metainfo's release names no version"));
    if (component.provides.isEmpty())
        return refused(QStringLiteral("its metainfo names no device the firmware is for (provides, firmware type flashed)"));

    Read out;
    out.release.firmwareName = component.checksumFile.isEmpty() ? defaultFirmwareName : component.checksumFile;
    const QString &firmwareName = out.release.firmwareName;
    if (!archive.files.contains(firmwareName))
        return refused(
            QStringLiteral("its metainfo names the firmware file %1, which the cabinet does not hold").arg(quoted(firmwareName)));
    if (component.sha256.isEmpty())
        return refused(QStringLiteral("its metainfo gives no SHA-256 checksum for %1").arg(quoted(firmwareName)));
    out.image = archive.files[firmwareName];
    if (out.image.size() > maxImageBytes)
        return refused(QStringLiteral("its firmware file %1 has %2 bytes, more than the %3 bytes an image may have")
                           .arg(quoted(firmwareName))
                           .arg(out.image.size())
                           .arg(maxImageBytes));
    // Ties this image to this metainfo. Signatures cover the two files separately, so without it
    // an image and a metainfo signed for different releases could be paired and both verify.
    if (sha256Of(out.image) != component.sha256)
        return refused(QStringLiteral("the SHA-256 checksum of %1 is not the one its metainfo gives").arg(quoted(firmwareName)));

    const Signing signing = checkSignatures(archive, firmwareName, metainfoName, trust);
    if (!signing.error.isEmpty())
        return refused(signing.error);

    // Writes into the release directly, and returns a reason when it cannot take what the
    // component asks for.
    const QString asks = takeWhatItAsks(component, out.release);
    if (!asks.isEmpty())
        return refused(asks);

    out.release.componentId = component.id;
    out.release.product = component.name.isEmpty() ? component.id : component.name;
    out.release.version = component.version;
    out.release.notes = component.notes;
    // Every entry is reduced to a GUID, the only form providesFor() compares.
    for (const QString &p : component.provides)
        out.release.guids << providedGuid(p);
    out.release.signer = signing.signer;
    // This is the digest of the whole cabinet, not of the image checked above.
    out.release.sha256 = sha256Of(cabinet);
    out.ok = true;
    return out;
}

// Vendor 0xab and product 0x1234 give HIDRAW\VEN_00AB&DEV_1234. The masks keep each number to four
// digits, even a negative one: -1 becomes FFFF. The capitals matter, because guidOf() hashes the
// text as it stands.
QString instanceId(int vendorId, int productId)
{
    return QStringLiteral("HIDRAW\\VEN_%1&DEV_%2")
        .arg(vendorId & 0xFFFF, 4, 16, QLatin1Char('0'))
        .arg(productId & 0xFFFF, 4, 16, QLatin1Char('0'))
        .toUpper();
}

// A name-based (version 5) UUID in the DNS namespace: the same id gives the same GUID on every
// machine, while a change of a single letter's case gives another. The result is in lower case
// without braces.
QString guidOf(const QString &id)
{
    static const QUuid dns(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
    return QUuid::createUuidV5(dns, id).toString(QUuid::WithoutBraces);
}

// A metainfo may name a device by GUID or by instance id. A GUID is only lowered, to match the
// form guidOf() gives; anything else is hashed as an id.
QString providedGuid(const QString &provides)
{
    static const QRegularExpression guid(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return guid.match(provides).hasMatch() ? provides.toLower() : guidOf(provides);
}

// The device's ids take the same path as an instance id in the metainfo, so the two meet as equal
// GUIDs.
bool providesFor(const Release &release, int vendorId, int productId)
{
    return release.guids.contains(guidOf(instanceId(vendorId, productId)));
}

// Empty means no objection, which is also the answer without a release, as there is then no list
// of devices to compare with.
QString refusal(const std::optional<Release> &release, int vendorId, int productId)
{
    if (!release || providesFor(*release, vendorId, productId))
        return {};
    // The window shows it in the desktop's language, as the plan's refusals.
    return QCoreApplication::translate("FirmwareCabinet",
                                       "The firmware is for another product: its cabinet (%1) is not for this device (%2).")
        .arg(release->product, instanceId(vendorId, productId));
}

QString shippedKeyFolder()
{
    return QStringLiteral(TAVLO_TRUSTED_KEYS_DIR);
}

// A missing release and one without a signer read the same.
QString shownSigner(const std::optional<Release> &release)
{
    return release && !release->signer.isEmpty() ? release->signer : QStringLiteral("not signed");
}

} // namespace FirmwareCabinet
