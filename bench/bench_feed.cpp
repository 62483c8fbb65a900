// A firmware feed as large as a firmware service's whole catalogue: the
// metadata of 4,000 firmware components with five releases each (about the
// size of the Linux Vendor Firmware Service's), packed with gzip, unpacked and
// read as the program reads a fetched feed, and the newest release looked up
// for a unit. Goals: unpacked and read within 2 s, memory at its peak within
// three times the unpacked text, a look-up within 10 ms.
#include "common/firmware_feed.h"

#include <QElapsedTimer>
#include <QFile>
#include <QUuid>
#include <cstdio>
#include <zlib.h>

namespace {

QByteArray catalogue(int components, int releases)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<components origin=\"lvfs\" version=\"0.9\">\n";
    for (int c = 0; c < components; ++c) {
        // The last component is the Tavlo's (vendor 1209, product 005C).
        const QString guid = c + 1 == components ? FirmwareCabinet::guidOf(FirmwareCabinet::instanceId(0x1209, 0x5C))
                                                 : QUuid::createUuid().toString(QUuid::WithoutBraces);
        xml += QStringLiteral("<component type=\"firmware\"><id>com.vendor%1.Device.firmware</id><name>Device %1</name>"
                              "<summary>Firmware for the device %1</summary>"
                              "<provides><firmware type=\"flashed\">%2</firmware></provides><releases>")
                   .arg(c)
                   .arg(guid)
                   .toUtf8();
        for (int r = releases; r > 0; --r)
            xml += QStringLiteral("<release urgency=\"medium\" version=\"%1.%2:%3\" timestamp=\"%4\">"
                                  "<location>https://fwupd.example/downloads/%5-%1.cab</location>"
                                  "<checksum type=\"sha1\" target=\"container\">%6</checksum>"
                                  "<checksum type=\"sha256\" target=\"container\">%7</checksum>"
                                  "<description><p>This release fixes a problem with the device and makes it start "
                                  "faster.</p><ul><li>One fix.</li><li>Another fix.</li></ul></description>"
                                  "<size type=\"installed\">65536</size><size type=\"download\">32768</size></release>")
                       .arg(r)
                       .arg(c % 10)
                       .arg(1000 + r)
                       .arg(1700000000 + c * 10 + r)
                       .arg(c)
                       .arg(QString(40, u'a'), QString(64, u'b'))
                       .toUtf8();
        xml += "</releases></component>\n";
    }
    return xml + "</components>\n";
}

QByteArray gzip(const QByteArray &data)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// The peak of resident memory so far, and now, in KiB (/proc/self/status).
long memoryKiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main()
{
    const QByteArray xml = catalogue(4000, 5);
    const QByteArray packed = gzip(xml);
    // The peak from here on: writing 5 to clear_refs resets it (Linux 4.0 and later).
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();
    const long before = memoryKiB("VmRSS:");
    QElapsedTimer t;
    t.start();
    const FirmwareFeed::Unpacked unpacked = FirmwareFeed::unpack(packed, FirmwareFeed::Compression::Gzip);
    const qint64 unpackMs = t.restart();
    const long afterUnpack = memoryKiB("VmHWM:");
    const FirmwareFeed::Catalog catalog = FirmwareFeed::parseMetadata(unpacked.data);
    const qint64 parseMs = t.restart();
    const long peak = memoryKiB("VmHWM:");
    int found = 0;
    for (int i = 0; i < 100; ++i)
        found += FirmwareFeed::newestFor(catalog.releases, 0x1209, 0x5C, QStringLiteral("1.0:7")) ? 1 : 0;
    const double lookupMs = double(t.elapsed()) / 100.0;
    std::printf("feed metadata: %lld bytes packed, %lld unpacked, %zu releases read (%s)\n", qint64(packed.size()),
                qint64(unpacked.data.size()), catalog.releases.size(), catalog.ok ? "ok" : qPrintable(catalog.error));
    std::printf("unpack %lld ms, read %lld ms (goal: both within 2000 ms)\n", unpackMs, parseMs);
    std::printf("memory: %ld KiB before, %ld KiB at the peak of unpacking, %ld KiB at the peak of reading: %.2f times the "
                "unpacked text (goal: within 3)\n",
                before, afterUnpack, peak, double(peak - before) * 1024.0 / double(unpacked.data.size()));
    std::printf("newest release for a unit: %.2f ms a look-up, found %d of 100 (goal: within 10 ms)\n", lookupMs, found);
    return catalog.ok && found == 100 ? 0 : 1;
}
