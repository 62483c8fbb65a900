#pragma once

#include "cabinet_kit.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace TestSupport {

// A firmware feed published as a maker publishes one, never with the
// program's own code: cabinets from the cabinet kit (gcab, jcat-tool), the
// metadata written as AppStream, packed with gzip or zstd and signed with
// jcat-tool, served over HTTPS by Debian's Python (feed_server.py) on ports
// of its own, with a throwaway CA and certificates made with openssl. The
// server ends with the kit.
class FeedKit
{
public:
    // One release as the metadata lists it.
    struct Entry
    {
        QString componentId = QStringLiteral("com.tavlo.Tavlo.firmware");
        QString name = QStringLiteral("Tavlo");
        QStringList guids{CabinetKit::guid5C()};
        QString version;
        qint64 timestamp = 0;
        QString location; // as written: an address, or a name beside the metadata
        QString sha256;   // of the cabinet
        qint64 size = 0;  // of the cabinet
        QString notes = QStringLiteral("Faster start.");
        QString requirements; // the component's <requires> children, as XML
    };

    explicit FeedKit(CabinetKit &cabinets);
    ~FeedKit();
    // Empty once the certificates are made and the server listens; otherwise what failed.
    QString error() const { return _error; }

    // The folder the server serves.
    QString root() const;
    // The CA that signed the good listener's certificate, as a PEM file.
    QString caFile() const;

    // A cabinet of the image, signed by the trusted key, as name.cab in the
    // served folder, for the component of the entry; the entry with its
    // location (the cabinet's name), size and SHA-256.
    Entry release(const QString &name, const QByteArray &image, const QString &version, qint64 timestamp,
                  const QStringList &guids = {CabinetKit::guid5C()}, const QString &componentId = {},
                  const QString &product = {});
    // The metadata of the entries, one component for each id, as AppStream.
    static QByteArray metadata(const QList<Entry> &entries);
    // Writes the metadata as fileName (packed by its name: gzip -n for .gz,
    // zstd for .zst) into the served folder, and its signature beside it
    // (none with Signer::None). The file's path.
    QString publish(const QList<Entry> &entries, CabinetKit::Signer signer = CabinetKit::Signer::Trusted,
                    const QString &fileName = QStringLiteral("firmware.xml.gz"));
    // The same for a metadata text of its own.
    QString publishText(const QByteArray &xml, CabinetKit::Signer signer, const QString &fileName);

    // The address of path at a listener: "good" (a certificate for
    // 127.0.0.1 from caFile()), "otherHost" (from the same CA, for another
    // host), "selfSigned" (from no CA anyone trusts); "proxy" is an https proxy.
    QString url(const QString &listener, const QString &path = QStringLiteral("firmware.xml.gz")) const;
    int port(const QString &listener) const { return _ports.value(listener); }
    // The requests the server has had, oldest first, as JSON objects.
    QList<QJsonObject> requests() const;

private:
    bool run(const QString &program, const QStringList &args, const QByteArray &input = {});
    bool makeCertificates();
    bool startServer();
    CabinetKit &_cabinets;
    QTemporaryDir _dir;
    QString _error;
    std::unique_ptr<QProcess> _server;
    QMap<QString, int> _ports;
};

} // namespace TestSupport
