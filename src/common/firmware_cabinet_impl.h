#pragma once

// The Jcat trust that a cabinet's signature file is checked by, shared with
// the feed's metadata, which is signed the same way: one set of trusted
// keys, one bounded reading of a signature file. Include it before any Qt
// header (GLib's structures have members that Qt's keywords would rename).
// GLib itself comes first, outside the C block that libjcat's header needs:
// its C++ parts must keep their own linkage.
#include <gio/gio.h>
extern "C" {
#include <jcat.h>
}

#include "common/cabinet_keys.h"
#include "firmware_cabinet.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace FirmwareCabinet::Jcat {

// Who verified a signature: the first trusted key that verifies one of the
// item's signatures; empty for none. When a key would but for the time (an
// expired certificate), why it does not.
struct Verified
{
    QString signer;
    QString outOfTime;
};
Verified verifiedBy(const std::vector<TrustedKey> &keys, JcatItem *item, const QByteArray &data);
// A checksum the signature file gives that does not match; empty when all match.
QString checksumMismatch(JcatItem *item, const QByteArray &data);
bool isSignature(JcatBlobKind kind);
std::vector<JcatBlob *> blobsOf(JcatItem *item);

// A signature file unpacked and looked at before libjcat reads it.
struct SignatureText
{
    QByteArray json;
    QString error; // the rest of a sentence about the file
};
SignatureText signatureText(const QByteArray &compressed);

} // namespace FirmwareCabinet::Jcat
