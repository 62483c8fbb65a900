// The feed's metadata checked against its Jcat file, with the keys and the
// bounded reading that cabinets are checked with, before a byte of it is
// unpacked or parsed.
#include "firmware_cabinet_impl.h"

#include "firmware_feed.h"

namespace FirmwareFeed {

namespace {

// Leaves ok false and the releases empty, as a new Catalog has them, so a caller needs to test ok
// only.
Catalog refused(const QString &why)
{
    Catalog out;
    out.error = why;
    return out;
}

QString message(const GError *error)
{
    return error ? QString::fromUtf8(error->message) : QStringLiteral("no reason given");
}

// The trusted key that signed the data under the item's name; the error
// otherwise, as the end of a sentence about the metadata.
struct Verdict
{
    // One of the two is filled: verify returns a signer only once it is known not to be empty, and
    // an error in every other case.
    QString signer;
    QString error;
};

// The errors are phrases without a capital or a full stop, because readSigned sets them into "The
// feed's metadata is refused: %1."
Verdict verify(const QByteArray &data, const QString &name, const QByteArray &jcatData, const FirmwareCabinet::Trust &trust)
{
    using namespace FirmwareCabinet;
    using namespace FirmwareCabinet::Jcat;
    if (jcatData.isEmpty())
        return {{}, QStringLiteral("it is not signed (no signature file %1.jcat is beside it)").arg(name)};
    // Bounded before signatureText works on it; exactly 1048576 bytes still pass.
    if (jcatData.size() > maxSignatureBytes)
        return {{}, QStringLiteral("its signature file has %1 bytes, more than a signature file may have").arg(jcatData.size())};
    const SignatureText text = signatureText(jcatData);
    if (!text.error.isEmpty())
        return {{}, QStringLiteral("its signature file %1").arg(text.error)};
    g_autoptr(JcatFile) jcat = jcat_file_new();
    g_autoptr(GError) error = nullptr;
    if (!jcat_file_import_json(jcat, text.json.constData(), JCAT_IMPORT_FLAG_NONE, &error))
        return {{}, QStringLiteral("its signature file cannot be read (%1)").arg(message(error))};
    g_autoptr(GError) notFound = nullptr;
    // The lookup is by file name, so metadata handed over under another name than its Jcat item
    // has counts as unsigned.
    g_autoptr(JcatItem) item = jcat_file_get_item_by_id(jcat, name.toUtf8().constData(), &notFound);
    if (!item)
        return {{}, QStringLiteral("it is not signed (its signature file says nothing of %1)").arg(name)};
    // Empty when no checksum disagrees, otherwise the kind that does. Tested before the keys, so a
    // damaged download is reported as that and not as a key problem.
    const QString kind = checksumMismatch(item, data);
    if (!kind.isEmpty())
        return {{}, QStringLiteral("it does not match its %1 checksum in its signature file").arg(kind)};
    // Checksums show only that the bytes match, not who vouches for them, so at least one blob
    // must be a signature.
    bool signedAtAll = false;
    for (JcatBlob *blob : blobsOf(item))
        signedAtAll = signedAtAll || isSignature(jcat_blob_get_kind(blob));
    if (!signedAtAll)
        return {{}, QStringLiteral("it is not signed (its signature file holds checksums only)")};
    const TrustedKeys trusted = readTrustedKeys(trust.keyFolders);
    if (!trusted.error.isEmpty())
        return {{}, QStringLiteral("it is signed, but its signature cannot be checked: %1").arg(trusted.error)};
    const QString folders = trust.keyFolders.isEmpty() ? QStringLiteral("none") : trust.keyFolders.join(QStringLiteral(", "));
    if (trusted.keys.empty())
        return {{},
                QStringLiteral("it is signed, but no trusted key was found to check it with (trusted key folders: %1)")
                    .arg(folders)};
    const Verified verified = verifiedBy(trusted.keys, item, data);
    // The time matters only when no key verified: a signer found wins over another signature that
    // is out of time.
    if (verified.signer.isEmpty() && !verified.outOfTime.isEmpty())
        return {{}, QStringLiteral("its signature is not valid now: %1").arg(verified.outOfTime)};
    if (verified.signer.isEmpty())
        return {{}, QStringLiteral("it is signed by no trusted key (trusted key folders: %1)").arg(folders)};
    return {verified.signer, {}};
}

} // namespace

Catalog readSigned(const QByteArray &metadata, const QString &fileName, const QByteArray &jcat,
                   const FirmwareCabinet::Trust &trust)
{
    // This bounds the file as fetched, 33554432 bytes at most; unpack applies its own, larger
    // limit to what comes out.
    if (metadata.size() > maxMetadataBytes)
        return refused(QStringLiteral("The feed's metadata has %1 bytes, more than the %2 a feed's metadata may have.")
                           .arg(metadata.size())
                           .arg(maxMetadataBytes));
    // Nothing of it is unpacked or read before its signature holds.
    const Verdict verdict = verify(metadata, fileName, jcat, trust);
    if (!verdict.error.isEmpty())
        return refused(QStringLiteral("The feed's metadata is refused: %1.").arg(verdict.error));
    // The name that selected the signed item also selects the compression, and the default limit
    // of 134217728 bytes applies.
    const Unpacked unpacked = unpack(metadata, compressionOf(fileName));
    if (!unpacked.error.isEmpty())
        return refused(QStringLiteral("The feed's metadata is refused: %1.").arg(unpacked.error));
    Catalog catalog = parseMetadata(unpacked.data);
    // A fresh refusal is returned in place of the parsed catalog, so no releases read before the
    // error reach the caller.
    if (!catalog.ok)
        return refused(QStringLiteral("The feed's metadata cannot be read: %1.").arg(catalog.error));
    // Set last, since parseMetadata sees only the XML and cannot know which key verified it.
    catalog.signer = verdict.signer;
    return catalog;
}

} // namespace FirmwareFeed
