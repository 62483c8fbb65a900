// GLib's headers come before Qt's: Qt's keywords (signals, slots) would
// rename members of GLib's structures. libjcat's header declares no C linkage
// (GLib's own, included first, declare theirs).
#include <gio/gio.h>
extern "C" {
#include <jcat.h>
}
#include <gnutls/gnutls.h>
#include <gnutls/pkcs7.h>
#include <gnutls/x509.h>

#include "cabinet_keys.h"

#include "common/trusted_path.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FirmwareCabinet {

namespace {

// Whether another user could change what is at this place: it is not this
// user's (nor root's), or its group or anybody may write it.
bool othersCanWrite(const struct stat &st)
{
    return (st.st_uid != ::getuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

struct KeyFile
{
    bool isKey = false;
    QString error; // another user can write it
    QByteArray bytes;
};

// A key file's bytes: a regular file, looked at before it is opened (opening
// a device can have effects of its own), opened without waiting, read
// within the bound. Anything else is no key.
KeyFile readKeyFile(const QString &path)
{
    KeyFile out;
    // A key that is a link may lead through folders of anybody's.
    const TrustedPath::Walked walked = TrustedPath::walk(path, false);
    if (!walked.error.isEmpty())
        out.error = QStringLiteral("the trusted key %1 cannot be trusted: %2").arg(path, walked.error);
    if (!walked.found)
        return out;
    const QByteArray native = QFile::encodeName(walked.path);
    struct stat named
    {};
    if (::stat(native.constData(), &named) != 0 || !S_ISREG(named.st_mode))
        return out;
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return out;
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat opened
    {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return out;
    if (othersCanWrite(opened)) {
        out.error = QStringLiteral("the trusted key %1 can be changed by another user").arg(path);
        return out;
    }
    if (opened.st_size > maxKeyFileBytes)
        return out;
    QByteArray bytes(qsizetype(opened.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    if (got > maxKeyFileBytes)
        return out; // it grew meanwhile
    bytes.resize(got);
    out.isKey = true;
    out.bytes = std::move(bytes);
    return out;
}

// libjcat takes a certificate's bytes as PEM only; *.der, *.cer and *.crt files are mostly DER.
QByteArray asPem(const QByteArray &certificate)
{
    if (certificate.trimmed().startsWith("-----BEGIN"))
        return certificate;
    QByteArray pem = "-----BEGIN CERTIFICATE-----\n";
    const QByteArray base64 = certificate.toBase64();
    for (qsizetype at = 0; at < base64.size(); at += 64)
        pem += base64.mid(at, 64) + '\n';
    return pem + "-----END CERTIFICATE-----\n";
}

std::shared_ptr<JcatContext> contextFor(const QString &folder, JcatBlobKind kind, const QByteArray &key)
{
    std::shared_ptr<JcatContext> context(jcat_context_new(), g_object_unref);
    // No engine is to touch the user's own keyring.
    jcat_context_set_keyring_path(context.get(), QFile::encodeName(folder).constData());
    g_autoptr(GError) error = nullptr;
    JcatEngine *engine = jcat_context_get_engine(context.get(), kind, &error); // the context keeps it
    if (!engine)
        return nullptr;
    g_autoptr(GBytes) bytes = g_bytes_new(key.constData(), gsize(key.size()));
    if (!jcat_engine_add_public_key_raw(engine, bytes, &error))
        return nullptr;
    return context;
}

// A certificate that is not valid now, said with its name and the date it
// ends or begins; empty when it is valid or cannot be read.
QString outOfTime(const gnutls_datum_t &der, gnutls_x509_crt_fmt_t format)
{
    gnutls_x509_crt_t crt = nullptr;
    if (gnutls_x509_crt_init(&crt) < 0)
        return {};
    const auto free = qScopeGuard([&] { gnutls_x509_crt_deinit(crt); });
    if (gnutls_x509_crt_import(crt, &der, format) < 0)
        return {};
    gnutls_datum_t dn{};
    QString name = QStringLiteral("(unnamed)");
    if (gnutls_x509_crt_get_dn3(crt, &dn, 0) >= 0) {
        name = QString::fromUtf8(reinterpret_cast<const char *>(dn.data), int(dn.size));
        gnutls_free(dn.data);
    }
    const time_t now = std::time(nullptr);
    const time_t from = gnutls_x509_crt_get_activation_time(crt), until = gnutls_x509_crt_get_expiration_time(crt);
    const auto day = [](time_t t) { return QDateTime::fromSecsSinceEpoch(qint64(t), Qt::UTC).date().toString(Qt::ISODate); };
    if (until != time_t(-1) && until < now)
        return QStringLiteral("the certificate \"%1\" expired on %2").arg(name, day(until));
    if (from != time_t(-1) && from > now)
        return QStringLiteral("the certificate \"%1\" is not valid before %2").arg(name, day(from));
    return {};
}

} // namespace

TrustedKeys readTrustedKeys(const QStringList &folders)
{
    static const QStringList patterns = {QStringLiteral("*.ed25519"), QStringLiteral("*.pem"), QStringLiteral("*.crt"),
                                         QStringLiteral("*.cer"), QStringLiteral("*.der")};
    TrustedKeys out;
    for (const QString &folder : folders) {
        // Another user who may write the folder, or any folder or link on
        // the way to it, may put a key of theirs there.
        const TrustedPath::Walked walked = TrustedPath::walk(folder, true);
        if (!walked.error.isEmpty()) {
            out.keys.clear();
            out.error = QStringLiteral("the folder of trusted keys %1 cannot be trusted: %2").arg(folder, walked.error);
            return out;
        }
        if (!walked.found)
            continue; // no folder, no keys
        const QDir dir(walked.path);
        for (const QString &file : dir.entryList(patterns, QDir::Files | QDir::System, QDir::Name)) {
            const QString path = dir.absoluteFilePath(file);
            KeyFile key = readKeyFile(path);
            if (!key.error.isEmpty()) {
                out.keys.clear();
                out.error = key.error;
                return out;
            }
            if (!key.isKey)
                continue;
            const bool ed25519 = file.endsWith(QLatin1String(".ed25519"));
            const QByteArray bytes = ed25519 ? key.bytes : asPem(key.bytes);
            std::shared_ptr<JcatContext> context =
                contextFor(dir.absolutePath(), ed25519 ? JCAT_BLOB_KIND_ED25519 : JCAT_BLOB_KIND_PKCS7, bytes);
            if (context) // a file that only looks like a key verifies nothing
                out.keys.push_back({file, ed25519 ? QByteArray() : bytes, std::move(context)});
        }
    }
    return out;
}

QString timeRefusal(const TrustedKey &key, const QByteArray &data, JcatBlob *blob)
{
    if (key.certificate.isEmpty() || jcat_blob_get_kind(blob) != JCAT_BLOB_KIND_PKCS7)
        return {};
    g_autoptr(GBytes) bytes = g_bytes_new_static(data.constData(), gsize(data.size()));
    g_autoptr(GError) error = nullptr;
    g_autoptr(JcatResult) result =
        jcat_context_verify_blob(key.context.get(), bytes, blob, JCAT_VERIFY_FLAG_DISABLE_TIME_CHECKS, &error);
    if (!result)
        return {}; // not this key's signature at all
    // The signer's certificates as the signature carries them, then the authority's own.
    gnutls_pkcs7_t pkcs7 = nullptr;
    if (gnutls_pkcs7_init(&pkcs7) >= 0) {
        const auto free = qScopeGuard([&] { gnutls_pkcs7_deinit(pkcs7); });
        g_autofree gchar *text = jcat_blob_get_data_as_string(blob);
        const gnutls_datum_t pem{reinterpret_cast<unsigned char *>(text), text ? unsigned(std::strlen(text)) : 0u};
        if (gnutls_pkcs7_import(pkcs7, &pem, GNUTLS_X509_FMT_PEM) >= 0) {
            for (int i = 0; i < gnutls_pkcs7_get_crt_count(pkcs7); ++i) {
                gnutls_datum_t der{};
                if (gnutls_pkcs7_get_crt_raw2(pkcs7, unsigned(i), &der) < 0)
                    continue;
                const QString why = outOfTime(der, GNUTLS_X509_FMT_DER);
                gnutls_free(der.data);
                if (!why.isEmpty())
                    return why;
            }
        }
    }
    const gnutls_datum_t authority{reinterpret_cast<unsigned char *>(const_cast<char *>(key.certificate.constData())),
                                   unsigned(key.certificate.size())};
    const QString why = outOfTime(authority, GNUTLS_X509_FMT_PEM);
    return why.isEmpty() ? QStringLiteral("a certificate of its signature is not valid at this time") : why;
}

} // namespace FirmwareCabinet
