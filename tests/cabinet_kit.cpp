/*
 * Builds signed firmware cabinets for tests by running gcab and jcat-tool as child processes in
 * one temporary folder. The constructor makes the key pairs first, since signing and the trusted
 * key folder depend on them. A cabinet then takes shape in its own working folder: files written,
 * signed, optionally altered, and packed last. Each program runs through one helper, which picks
 * the key by the HOME it passes and keeps the failure text for error().
 */
#include "cabinet_kit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace TestSupport {

namespace {

// Replaces what the path held; a write that takes fewer bytes than given counts as failed.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

} // namespace

CabinetKit::CabinetKit()
{
    // jcat-tool makes a key pair on its first signature; a dummy signature makes each.
    for (const Signer signer : {Signer::Trusted, Signer::Untrusted}) {
        const QString folder = home(signer);
        if (!QDir().mkpath(folder) || !writeFile(folder + "/seed", "seed")
            || !run("jcat-tool", {"self-sign", "seed.jcat", "seed", "--kind", "ed25519"}, folder, folder))
            return;
    }
    // QFile::copy makes no folders, so the target folder has to exist first.
    QDir().mkpath(trustedKeys());
    if (!QFile::copy(home(Signer::Trusted) + "/.local/share/libjcat/pki/public.ed25519", trustedKeys() + "/maker.ed25519"))
        _error = QStringLiteral("the trusted public key was not made");
}

QString CabinetKit::trustedKeys() const
{
    return _dir.filePath("trusted-keys");
}

bool CabinetKit::sign(const QString &folder, const QString &file, Signer signer, const QString &jcat)
{
    return run("jcat-tool", {"self-sign", jcat.isEmpty() ? file + ".jcat" : jcat, file, "--kind", "ed25519"}, home(signer),
               folder);
}

QString CabinetKit::home(Signer signer) const
{
    // Whatever is not Trusted gets the untrusted home, None included, so make() tests for None
    // before it signs.
    return _dir.filePath(signer == Signer::Trusted ? "home-trusted" : "home-untrusted");
}

QByteArray CabinetKit::metainfo(const QByteArray &image, const QString &version, const QStringList &guids,
                                const QString &checksum, const QString &more, const QString &fileName)
{
    // A given checksum goes in unchanged, so a test can name one that does not match the image.
    const QString sha =
        checksum.isEmpty() ? QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()) : checksum;
    QString provides;
    for (const QString &g : guids)
        provides += QStringLiteral("    <firmware type=\"flashed\">%1</firmware>\n").arg(g.toHtmlEscaped());
    // One arg() call with all five strings fills the places in a single pass, so a "%2" inside
    // more or a GUID stays as text. more goes in unescaped because it is XML itself.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<component type=\"firmware\">\n"
                          "  <id>com.tavlo.Tavlo.firmware</id>\n"
                          "  <name>Tavlo</name>\n"
                          "  <name xml:lang=\"de\">Tavlo (deutsch)</name>\n"
                          "  <provides>\n%1  </provides>\n%4"
                          "  <releases>\n"
                          "    <release version=\"%2\" date=\"2026-12-01\">\n"
                          "      <checksum filename=\"%5\" target=\"content\" type=\"sha256\">%3</checksum>\n"
                          "      <description>\n"
                          "        <p>Starts   faster &amp; keeps\n the <em>REC</em> light on.</p>\n"
                          "        <p xml:lang=\"de\">Startet schneller.</p>\n"
                          "        <ul><li>Fixes the SHIFT button.</li><li>New sounds.</li></ul>\n"
                          "      </description>\n"
                          "    </release>\n"
                          "  </releases>\n"
                          "</component>\n")
        .arg(provides, version, sha, more, fileName.toHtmlEscaped())
        .toUtf8();
}

QString CabinetKit::notesText()
{
    // Has to change together with the description in metainfo(): runs of white space become one
    // space, &amp; becomes &, the em tags go, the German paragraph is left out and list items get
    // bullets.
    return QStringLiteral("Starts faster & keeps the REC light on.\n\n• Fixes the SHIFT button.\n• New sounds.");
}

bool CabinetKit::run(const QString &program, const QStringList &args, const QString &homeFolder, const QString &folder)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", homeFolder);
    // A set XDG_DATA_HOME would take the place of HOME/.local/share, and both signers would then
    // share one key folder.
    env.remove("XDG_DATA_HOME");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.start(program, args);
    // False also when the program could not be started. The exit code means something only after a
    // normal exit, so the status is tested before it.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        _error = QStringLiteral("%1 %2 failed: %3 %4")
                     .arg(program, args.join(' '), p.errorString(), QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}

QString CabinetKit::make(const QString &name, const QList<File> &files, Signer signer, const QStringList &signedFiles,
                         bool compress, const QList<File> &alteredAfterSigning)
{
    const QString folder = _dir.filePath("make-" + name);
    // A name used again starts from an empty folder, so no earlier firmware.jcat adds its
    // signatures to the new one.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QStringList names;
    for (const File &f : files) {
        if (!writeFile(folder + '/' + f.name, f.content)) {
            _error = QStringLiteral("cannot write %1").arg(f.name);
            return {};
        }
        names << f.name;
    }
    if (signer != Signer::None) {
        // Each round signs one file into the same firmware.jcat, which is packed once, after the
        // files.
        for (const QString &file : signedFiles)
            if (!run("jcat-tool", {"self-sign", "firmware.jcat", file, "--kind", "ed25519"}, home(signer), folder))
                return {};
        names << QStringLiteral("firmware.jcat");
    }
    // The signatures cover the earlier bytes, so a file replaced here no longer matches its own. A
    // name that is not in files is written but not packed, as names does not grow here.
    for (const File &f : alteredAfterSigning) {
        if (!writeFile(folder + '/' + f.name, f.content)) {
            _error = QStringLiteral("cannot write %1").arg(f.name);
            return {};
        }
    }
    const QString cab = _dir.filePath(name + ".cab");
    QFile::remove(cab);
    QStringList args{"-c", "-n"};
    if (compress)
        args << "-z";
    if (!run("gcab", args << cab << names, home(Signer::Trusted), folder))
        return {};
    return cab;
}

QString CabinetKit::cabinet(const QString &name, const QByteArray &image, const QString &version, Signer signer,
                            const QStringList &guids, const QString &more)
{
    // The empty checksum lets metainfo() hash this very image, so the two agree.
    return make(name, {{"firmware.bin", image}, {"firmware.metainfo.xml", metainfo(image, version, guids, {}, more)}}, signer);
}

} // namespace TestSupport
