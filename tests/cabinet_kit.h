#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace TestSupport {

// Firmware cabinets made the way a maker makes them, with gcab and jcat-tool,
// never with the program's own code: a throwaway Ed25519 key pair that the
// tests trust and one that nobody trusts, each under a HOME of its own in a
// temporary folder (jcat-tool keeps its keys there).
class CabinetKit
{
public:
    enum class Signer { None, Trusted, Untrusted };
    struct File
    {
        QString name;
        QByteArray content;
    };

    // The GUIDs the firmware service forms for HIDRAW\VEN_1209&DEV_005C and
    // &DEV_005D (Python's uuid.uuid5(uuid.NAMESPACE_DNS, ...)).
    static QString guid5C() { return QStringLiteral("c972507a-18d1-58a1-942c-5f9411f163ab"); }
    static QString guid5D() { return QStringLiteral("73e5b500-cd39-54e7-a905-cc507eace106"); }

    CabinetKit();
    // Empty once both key pairs are made; otherwise what failed.
    QString error() const { return _error; }
    // A folder holding the trusted public key alone, as "maker.ed25519".
    QString trustedKeys() const;

    // A metainfo file of one firmware component whose release carries the
    // version, the image's SHA-256 (or the given checksum) and the notes, for
    // the devices with these GUIDs; more elements of the component (its
    // <requires>, <custom>) as given; the checksum names the image's file.
    static QByteArray metainfo(const QByteArray &image, const QString &version, const QStringList &guids = {guid5C()},
                               const QString &checksum = {}, const QString &more = {},
                               const QString &fileName = QStringLiteral("firmware.bin"));
    // The release notes that metainfo() writes, as the program shows them.
    static QString notesText();

    // A cabinet of the files in this order (gcab -c, -z with compress), with
    // firmware.jcat signed by signer for the named files; files in
    // alteredAfterSigning replace theirs once they are signed. Its path, or
    // empty with error() set.
    QString make(const QString &name, const QList<File> &files, Signer signer,
                 const QStringList &signedFiles = {QStringLiteral("firmware.bin"), QStringLiteral("firmware.metainfo.xml")},
                 bool compress = false, const QList<File> &alteredAfterSigning = {});
    // The usual cabinet: firmware.bin with its metainfo, signed as asked.
    QString cabinet(const QString &name, const QByteArray &image, const QString &version, Signer signer,
                    const QStringList &guids = {guid5C()}, const QString &more = {});

    // Signs the file in the folder as jcat-tool does for a maker (into
    // FILE.jcat, or into jcat when given), with the signer's key.
    bool sign(const QString &folder, const QString &file, Signer signer, const QString &jcat = {});

private:
    bool run(const QString &program, const QStringList &args, const QString &home, const QString &folder);
    QString home(Signer signer) const;
    QTemporaryDir _dir;
    QString _error;
};

} // namespace TestSupport
