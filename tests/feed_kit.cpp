/*
 * Builds a throwaway HTTPS firmware feed out of real tools. The constructor makes the served
 * folder, then the certificates, then starts a Python server that reports its ports on standard
 * output. A test turns an image into a served cabinet with release(), may alter the Entry it gets
 * back, and hands it to publish(), which writes, packs and signs the metadata beside the cabinet.
 * Nothing throws: a failed tool leaves its text in _error, which later successes do not clear.
 * Certificates, served files and the request log all live in _dir.
 */
#include "feed_kit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace TestSupport {

namespace {

// WriteOnly empties an existing file first. A short write counts as a failure, just as a failed
// open does.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// The HTML escapes for angle brackets, ampersand and double quote are also predefined in XML, so
// the result fits both element text and double-quoted attributes.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

// The served folder comes first because release() and publishText() write into it without creating
// it. If openssl fails, _server stays null, which the destructor allows for.
FeedKit::FeedKit(CabinetKit &cabinets) : _cabinets(cabinets)
{
    QDir().mkpath(root());
    if (makeCertificates())
        startServer();
}

FeedKit::~FeedKit()
{
    // The server is ended here, before the members go, so it no longer uses _dir when that folder
    // is removed. The wait is bounded so a stuck process cannot hang the test run.
    if (_server) {
        _server->kill();
        _server->waitForFinished(10000);
    }
}

QString FeedKit::root() const
{
    return _dir.filePath("www");
}

QString FeedKit::caFile() const
{
    return _dir.filePath("ca.pem");
}

bool FeedKit::run(const QString &program, const QStringList &args, const QByteArray &input)
{
    QProcess p;
    // Lets the callers name files such as ca.pem without a path.
    p.setWorkingDirectory(_dir.path());
    p.start(program, args);
    if (!input.isEmpty()) {
        p.write(input);
    }
    // The program reads end of file after the input, or at once without input, instead of waiting
    // for more.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // errorString() explains a program that could not start or ran out of time; standard error
        // explains a nonzero exit.
        _error = QStringLiteral("%1 %2 failed: %3 %4")
                     .arg(program, args.join(' '), p.errorString(), QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}

bool FeedKit::makeCertificates()
{
    // With -nodes the keys are stored unencrypted, so neither openssl nor the server asks for a
    // passphrase.
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    if (!run("openssl",
             QStringList{"req", "-x509"} + ec
                 + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=Tavlo feed test CA"}))
        return false;
    // A server certificate from the CA, for the loopback's address or for another host.
    const auto server = [&](const QString &name, const QString &altName) {
        // Three steps in a fixed order: the extensions file, the key with its request, then the
        // CA's signature, which needs both and takes the host name from the extensions file.
        return writeFile(_dir.filePath(name + ".ext"), QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\n"
                                                                      "extendedKeyUsage=serverAuth\n")
                                                           .arg(altName)
                                                           .toUtf8())
               && run("openssl", QStringList{"req"} + ec
                                     + QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name})
               && run("openssl", {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                                  "-out", name + ".pem", "-days", "30", "-extfile", name + ".ext"});
    };
    // Each bad certificate is wrong in one way only: otherHost has a good chain but a foreign
    // name, selfSigned has the right address but no CA behind it.
    return server("good", "IP:127.0.0.1") && server("otherHost", "DNS:feed.example.com")
           && run("openssl", QStringList{"req", "-x509"} + ec
                                 + QStringList{"-keyout", "selfSigned.key", "-out", "selfSigned.pem", "-days", "30", "-subj",
                                               "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
}

bool FeedKit::startServer()
{
    _server = std::make_unique<QProcess>();
    QStringList args{QStringLiteral(TAVLO_FEED_SERVER), "--root", root(), "--log", _dir.filePath("requests.log")};
    for (const QString name : {"good", "otherHost", "selfSigned"})
        args << "--listen" << QStringLiteral("%1=%2:%3").arg(name, _dir.filePath(name + ".pem"), _dir.filePath(name + ".key"));
    args << "--proxy"
         << "proxy";
    // Only standard error is passed through to the test's output; standard output stays readable
    // here for the line of ports.
    _server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _server->start("/usr/bin/python3", args);
    _server->waitForStarted(60000);
    // The ports come in one line once every listener listens; the deadline only guards against a hang.
    while (!_server->canReadLine() && _server->state() == QProcess::Running)
        _server->waitForReadyRead(60000);
    // A server that ended early gives an empty line, hence an empty object, and the count below
    // catches it.
    const QJsonObject ports = QJsonDocument::fromJson(_server->readLine()).object();
    for (auto it = ports.begin(); it != ports.end(); ++it)
        _ports[it.key()] = it.value().toInt();
    // Three certificate listeners and the proxy make four ports.
    if (_ports.size() != 4) {
        _error = QStringLiteral("the feed server did not start: %1").arg(_server->errorString());
        return false;
    }
    return true;
}

QString FeedKit::url(const QString &listener, const QString &path) const
{
    // The path goes in last, so a percent escape such as %20 in it is not taken for a placeholder.
    // It must come without a leading slash. An unknown listener gives port 0.
    return QStringLiteral("https://127.0.0.1:%1/%2").arg(port(listener)).arg(path);
}

QList<QJsonObject> FeedKit::requests() const
{
    QList<QJsonObject> out;
    QFile f(_dir.filePath("requests.log"));
    // No log yet reads as no requests.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

FeedKit::Entry FeedKit::release(const QString &name, const QByteArray &image, const QString &version, qint64 timestamp,
                                const QStringList &guids, const QString &componentId, const QString &product)
{
    Entry e;
    // Empty arguments keep the defaults of Entry.
    if (!componentId.isEmpty())
        e.componentId = componentId;
    if (!product.isEmpty())
        e.name = product;
    e.guids = guids;
    e.version = version;
    e.timestamp = timestamp;
    QByteArray metainfo = CabinetKit::metainfo(image, version, guids);
    // The searched texts must match what CabinetKit::metainfo() writes, letter for letter, because
    // replace() changes nothing when it finds no match.
    metainfo.replace("<id>com.tavlo.Tavlo.firmware</id>", ("<id>" + escaped(e.componentId) + "</id>").toUtf8());
    metainfo.replace("<name>Tavlo</name>", ("<name>" + escaped(e.name) + "</name>").toUtf8());
    const QString cab =
        _cabinets.make(name, {{"firmware.bin", image}, {"firmware.metainfo.xml", metainfo}}, CabinetKit::Signer::Trusted);
    // The caller can tell a failure by the empty location and the size of 0.
    if (cab.isEmpty()) {
        _error = _cabinets.error();
        return e;
    }
    const QString served = root() + '/' + name + ".cab";
    // QFile::copy() refuses to overwrite, so an earlier cabinet of this name has to go first.
    QFile::remove(served);
    QFile::copy(cab, served);
    QFile f(served);
    f.open(QIODevice::ReadOnly);
    // Size and hash are taken from the served copy, so the metadata describes the very bytes a
    // client downloads.
    const QByteArray bytes = f.readAll();
    e.location = name + ".cab";
    e.size = bytes.size();
    e.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    return e;
}

QByteArray FeedKit::metadata(const QList<Entry> &entries)
{
    // Ids in order of first appearance. Entries A 1.0, B 1.0, A 1.1 give two components: A with
    // releases 1.0 and 1.1, then B with 1.0.
    QStringList ids;
    for (const Entry &e : entries)
        if (!ids.contains(e.componentId))
            ids << e.componentId;
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<components origin=\"tavlo\" version=\"0.9\">\n");
    for (const QString &id : ids) {
        QString releases, head;
        for (const Entry &e : entries) {
            if (e.componentId != id)
                continue;
            // Name, GUIDs and requirements come from the first entry of an id; later entries of
            // that id add only their release.
            if (head.isEmpty()) {
                head = QStringLiteral("    <id>%1</id>\n    <name>%2</name>\n    <provides>\n").arg(escaped(id), escaped(e.name));
                for (const QString &g : e.guids)
                    head += QStringLiteral("      <firmware type=\"flashed\">%1</firmware>\n").arg(escaped(g));
                head += QStringLiteral("    </provides>\n");
                // Inserted unescaped, since the requirements are XML already.
                if (!e.requirements.isEmpty())
                    head += QStringLiteral("    <requires>%1</requires>\n").arg(e.requirements);
            }
            // arg() fills the lowest placeholder left, so the calls must follow the order %1 to
            // %7. The checksum's filename is only the last part of the location: cabs/a.cab gives
            // a.cab.
            releases += QStringLiteral("      <release urgency=\"medium\" version=\"%1\" timestamp=\"%2\">\n"
                                       "        <location>%3</location>\n"
                                       "        <checksum type=\"sha256\" filename=\"%4\" target=\"container\">%5</checksum>\n"
                                       "        <description><p>%6</p><p xml:lang=\"de\">Schneller.</p></description>\n"
                                       "        <size type=\"installed\">20480</size>\n"
                                       "        <size type=\"download\">%7</size>\n"
                                       "      </release>\n")
                            .arg(escaped(e.version))
                            .arg(e.timestamp)
                            .arg(escaped(e.location), escaped(QFileInfo(e.location).fileName()), e.sha256, escaped(e.notes))
                            .arg(e.size);
        }
        xml += QStringLiteral("  <component type=\"firmware\">\n%1    <releases>\n%2    </releases>\n  </component>\n")
                   .arg(head, releases);
    }
    xml += QStringLiteral("</components>\n");
    return xml.toUtf8();
}

QString FeedKit::publish(const QList<Entry> &entries, CabinetKit::Signer signer, const QString &fileName)
{
    return publishText(metadata(entries), signer, fileName);
}

QString FeedKit::publishText(const QByteArray &xml, CabinetKit::Signer signer, const QString &fileName)
{
    const QString packed = root() + '/' + fileName;
    // For firmware.xml.gz the suffix gz and its dot are cut, leaving firmware.xml; gzip adds .gz
    // again by itself, while zstd is told the packed name.
    const QString plain = packed.chopped(QFileInfo(fileName).suffix().size() + 1);
    // The old pair goes first, so a failure or Signer::None leaves no earlier signature beside the
    // new file.
    QFile::remove(packed);
    QFile::remove(packed + ".jcat");
    if (!writeFile(plain, xml))
        return {};
    // Both tools delete the plain file after packing. With -n gzip stores no name or time, so
    // equal metadata packs to equal bytes.
    if (fileName.endsWith(".gz") ? !run("gzip", {"-n", "-f", plain}) : !run("zstd", {"-q", "-f", "--rm", plain, "-o", packed}))
        return {};
    // Signing comes after packing because the signature is for the packed file, the one a client
    // fetches.
    if (signer != CabinetKit::Signer::None && !_cabinets.sign(root(), fileName, signer)) {
        _error = _cabinets.error();
        return {};
    }
    return packed;
}

} // namespace TestSupport
