#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// libjcat's types, as its header declares them.
typedef struct _JcatContext JcatContext;
typedef struct _JcatBlob JcatBlob;

// The public keys a firmware cabinet's signatures are checked against, read
// from their folders as another local user may have left them: a folder or a
// key that another user can write is no trust of this user's, and a file
// that is not a small regular file (a link to /dev/zero, a FIFO, a gigabyte)
// is no key. Pure functions, safe on any thread.
namespace FirmwareCabinet {

// A key in a context of its own, so that a signature that verifies names it.
struct TrustedKey
{
    QString name;           // its file name
    QByteArray certificate; // a PKCS#7 authority's certificate, as PEM; empty for an Ed25519 key
    std::shared_ptr<JcatContext> context;
};

struct TrustedKeys
{
    std::vector<TrustedKey> keys;
    // Why no key of these folders may be trusted (another user can write one
    // of them, or a key in one), naming the path; empty otherwise.
    QString error;
};

// A key file is a few kilobytes at most (an Ed25519 key 32 bytes, a certificate about two).
constexpr qint64 maxKeyFileBytes = qint64(64) << 10;

// The keys in the folders: Ed25519 keys (*.ed25519) and PKCS#7 certificates
// (*.pem, *.crt, *.cer, *.der, as PEM or DER). Files that are not keys are
// passed over.
TrustedKeys readTrustedKeys(const QStringList &folders);

// Why the key's PKCS#7 signature of the data does not verify when it would
// but for the time: the certificate that has expired or is not valid yet,
// with its date. Empty when the time is not why.
QString timeRefusal(const TrustedKey &key, const QByteArray &data, JcatBlob *blob);

} // namespace FirmwareCabinet
