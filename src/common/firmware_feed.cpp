// The feed's metadata, read as a stream of XML: the firmware components, each
// with what it provides, what it requires and its releases, each release with
// the location, size and SHA-256 of its cabinet and its notes as plain text.
#include "firmware_feed.h"

#include "common/firmware_version.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <algorithm>
#include <functional>

namespace FirmwareFeed {

namespace {

bool translated(const QXmlStreamReader &r)
{
    return !r.attributes().value(QStringLiteral("xml:lang")).isEmpty();
}

QString attribute(const QXmlStreamReader &r, const char *name)
{
    return r.attributes().value(QLatin1String(name)).toString().trimmed();
}

// The text of the element the reader stands on, whatever markup it holds.
QString textOf(QXmlStreamReader &r)
{
    return r.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
}

// AppStream's markup of a description (paragraphs and lists) as plain text.
QString description(QXmlStreamReader &r)
{
    QStringList blocks;
    while (r.readNextStartElement()) {
        const QString name = r.name().toString();
        if (translated(r)) {
            r.skipCurrentElement();
        } else if (name == u"ul" || name == u"ol") {
            QStringList items;
            int number = 0;
            while (r.readNextStartElement()) {
                if (r.name() != u"li" || translated(r)) {
                    r.skipCurrentElement();
                    continue;
                }
                const QString prefix = name == u"ol" ? QStringLiteral("%1. ").arg(++number) : QStringLiteral("• ");
                items << prefix + textOf(r);
            }
            blocks << items.join(u'\n');
        } else {
            blocks << textOf(r);
        }
    }
    blocks.removeAll(QString());
    return blocks.join(QStringLiteral("\n\n"));
}

qint64 timeOf(const QString &timestamp, const QString &date)
{
    bool number = false;
    const qint64 seconds = timestamp.toLongLong(&number);
    if (number && seconds > 0)
        return seconds;
    const QDateTime day(QDate::fromString(date.left(10), Qt::ISODate), QTime(0, 0), Qt::UTC);
    return day.isValid() ? day.toSecsSinceEpoch() : 0;
}

Release release(QXmlStreamReader &r)
{
    Release out;
    out.version = attribute(r, "version");
    out.timestamp = timeOf(attribute(r, "timestamp"), attribute(r, "date"));
    while (r.readNextStartElement()) {
        const QStringView name = r.name();
        if (translated(r)) {
            r.skipCurrentElement();
        } else if (name == u"location" && out.location.isEmpty()) {
            out.location = textOf(r);
        } else if (name == u"checksum" && attribute(r, "type") == u"sha256" && attribute(r, "target") == u"container") {
            out.sha256 = textOf(r).toLower();
        } else if (name == u"size" && attribute(r, "type") == u"download") {
            bool number = false;
            const qint64 size = textOf(r).toLongLong(&number);
            out.size = number && size >= 0 ? size : -1;
        } else if (name == u"description") {
            out.notes = description(r);
        } else {
            r.skipCurrentElement();
        }
    }
    return out;
}

// The elements of a <requires>, each read as a cabinet's are; text outside
// any of them is a requirement that cannot be read, and so is never met.
void requirements(QXmlStreamReader &r, FirmwareRequirements::Requirements &out)
{
    while (!r.atEnd()) {
        r.readNext();
        if (r.isEndElement())
            return;
        if (r.isCharacters() && !r.isWhitespace()) {
            FirmwareRequirements::Requirement stray;
            stray.element = QStringLiteral("requires");
            stray.text = r.text().toString().simplified();
            stray.problem = QCoreApplication::translate("FirmwareRequirements", "it is text outside any requirement");
            out.push_back(stray);
        } else if (r.isStartElement()) {
            const QString name = r.name().toString();
            const QXmlStreamAttributes attributes = r.attributes();
            out.push_back(FirmwareRequirements::read(name, attributes, textOf(r)));
        }
    }
}

// A firmware component's releases, each with what the component says of itself.
std::vector<Release> component(QXmlStreamReader &r)
{
    Release common;
    std::vector<Release> releases;
    QString name;
    while (r.readNextStartElement()) {
        const QStringView element = r.name();
        // Every requirement counts, translated or not: none is ever passed over.
        if (element == u"requires") {
            requirements(r, common.requirements);
        } else if (translated(r)) {
            r.skipCurrentElement();
        } else if (element == u"id") {
            common.componentId = textOf(r);
        } else if (element == u"name") {
            name = textOf(r);
        } else if (element == u"provides") {
            while (r.readNextStartElement()) {
                const bool flashed = r.name() == u"firmware" && attribute(r, "type") == u"flashed";
                const QString text = textOf(r);
                if (flashed && !text.isEmpty())
                    common.guids << FirmwareCabinet::providedGuid(text);
            }
        } else if (element == u"releases") {
            while (r.readNextStartElement()) {
                if (r.name() == u"release")
                    releases.push_back(release(r));
                else
                    r.skipCurrentElement();
            }
        } else {
            r.skipCurrentElement();
        }
    }
    common.product = name.isEmpty() ? common.componentId : name;
    for (Release &one : releases) {
        one.componentId = common.componentId;
        one.product = common.product;
        one.guids = common.guids;
        one.requirements = common.requirements;
    }
    return releases;
}

bool isComponent(const QXmlStreamReader &r)
{
    return r.name() == u"component" && attribute(r, "type") == u"firmware";
}

// Whether the release says enough to check its cabinet by: where it is, how
// large and its SHA-256, and which devices it is for.
bool checkable(const Release &r)
{
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"));
    return !r.location.isEmpty() && r.size > 0 && r.size <= maxCabinetBytes && sha.match(r.sha256).hasMatch()
           && !r.guids.isEmpty() && FirmwareVersion::compare(r.version, r.version) == FirmwareVersion::Order::Same;
}

QString guidFor(int vendorId, int productId)
{
    return FirmwareCabinet::guidOf(FirmwareCabinet::instanceId(vendorId, productId));
}

} // namespace

Catalog parseMetadata(const QByteArray &xml)
{
    Catalog out;
    // Through a device, the reader decodes the text a block at a time; given
    // the bytes, it would hold all of them as UTF-16 at once.
    QBuffer device;
    device.setData(xml);
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader r(&device);
    std::vector<Release> all;
    // A DTD is never part of a feed, and its entities are the oldest way to
    // blow up a parser.
    while (!r.atEnd() && !r.isStartElement() && !r.isDTD())
        r.readNext();
    if (r.isDTD()) {
        out.error = QStringLiteral("it declares a document type, which metadata never does");
        return out;
    }
    if (r.isStartElement()) {
        if (isComponent(r)) {
            all = component(r);
        } else if (r.name() == u"components") {
            while (r.readNextStartElement()) {
                if (isComponent(r)) {
                    std::vector<Release> some = component(r);
                    all.insert(all.end(), some.begin(), some.end());
                } else {
                    r.skipCurrentElement();
                }
            }
        } else {
            out.error = QStringLiteral("it is not AppStream metadata (its root is \"%1\")").arg(r.name().toString());
            return out;
        }
    }
    // Whatever follows the root is read too: a text cut short is no metadata.
    while (!r.atEnd() && !r.hasError())
        r.readNext();
    if (r.hasError()) {
        out.error = QStringLiteral("%1 (line %2)").arg(r.errorString()).arg(r.lineNumber());
        return out;
    }
    // Kept in place: a firmware service's catalogue holds tens of thousands of releases.
    const auto kept = std::remove_if(all.begin(), all.end(), [](const Release &one) { return !checkable(one); });
    out.skipped = int(all.end() - kept);
    all.erase(kept, all.end());
    for (const Release &one : all)
        out.timestamp = std::max(out.timestamp, one.timestamp);
    out.releases = std::move(all);
    out.ok = true;
    return out;
}

Source sourceOf(const QString &text)
{
    Source out;
    out.text = text.trimmed();
    out.shown = out.text;
    if (out.text.isEmpty())
        return out;
    const qsizetype scheme = out.text.indexOf(QStringLiteral("://"));
    if (scheme < 0) {
        out.kind = Source::Kind::Folder;
        return out;
    }
    out.kind = Source::Kind::Refused;
    const QUrl url(out.text, QUrl::StrictMode);
    // A private feed's password goes to its server, and nowhere else.
    if (url.isValid() && !url.password().isEmpty())
        out.shown = url.toString(QUrl::RemovePassword);
    if (url.scheme() != QLatin1String("https")) {
        out.error = QStringLiteral("The feed %1 is not an https address; a feed is fetched over https only (or read from a "
                                   "folder).")
                        .arg(out.shown);
        return out;
    }
    out.fileName = url.fileName();
    if (!url.isValid() || url.host().isEmpty()) {
        out.error = QStringLiteral("The feed %1 is not a whole https address.").arg(out.shown);
        return out;
    }
    if (compressionOf(out.fileName) == Compression::None) {
        out.error = QStringLiteral("The feed %1 names no metadata file (.xml.gz or .xml.zst).").arg(out.shown);
        return out;
    }
    out.kind = Source::Kind::Https;
    return out;
}

Compression compressionOf(const QString &fileName)
{
    if (fileName.endsWith(QStringLiteral(".gz"), Qt::CaseInsensitive))
        return Compression::Gzip;
    if (fileName.endsWith(QStringLiteral(".zst"), Qt::CaseInsensitive))
        return Compression::Zstd;
    return Compression::None;
}

QString replayRefusal(const Catalog &fetched, const Catalog &known)
{
    if (!known.ok || fetched.timestamp >= known.timestamp)
        return {};
    const auto shown = [](qint64 t) { return QDateTime::fromSecsSinceEpoch(t, Qt::UTC).toString(Qt::ISODate); };
    return QStringLiteral("The feed's metadata is dated %1, older than the %2 of the metadata already fetched: it is an old "
                          "copy played back, and the metadata already fetched is kept.")
        .arg(shown(fetched.timestamp), shown(known.timestamp));
}

QString requirementsRefusal(const Release &release, const QString &deviceVersion)
{
    return FirmwareRequirements::refusal(release.requirements, deviceVersion, FirmwareRequirements::programVersion());
}

namespace {

// The newest release for the device's product among those the test lets through.
std::optional<Release> newest(const std::vector<Release> &releases, int vendorId, int productId,
                              const std::function<bool(const Release &)> &offered)
{
    const QString guid = guidFor(vendorId, productId);
    const Release *best = nullptr;
    for (const Release &r : releases) {
        // A version out of order can be neither newer nor older than another.
        if (!r.guids.contains(guid) || FirmwareVersion::compare(r.version, r.version) != FirmwareVersion::Order::Same
            || !offered(r))
            continue;
        if (!best || FirmwareVersion::compare(r.version, best->version) == FirmwareVersion::Order::Newer)
            best = &r;
    }
    return best ? std::optional<Release>(*best) : std::nullopt;
}

} // namespace

std::optional<Release> newestOf(const std::vector<Release> &releases, int vendorId, int productId)
{
    return newest(releases, vendorId, productId, [](const Release &) { return true; });
}

std::optional<Release> newestFor(const std::vector<Release> &releases, int vendorId, int productId, const QString &deviceVersion)
{
    const std::optional<Release> best =
        newest(releases, vendorId, productId, [&](const Release &r) { return requirementsRefusal(r, deviceVersion).isEmpty(); });
    if (!best || FirmwareVersion::imageAgainstDevice(best->version, deviceVersion) != FirmwareVersion::Order::Newer)
        return std::nullopt;
    return best;
}

QString cabinetMismatch(const Release &release, const QByteArray &cabinet)
{
    if (cabinet.size() != release.size)
        return QStringLiteral("The cabinet of release %1 has %2 bytes, but the feed's metadata says %3; it is not the one the "
                              "maker published.")
            .arg(release.version)
            .arg(cabinet.size())
            .arg(release.size);
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(cabinet, QCryptographicHash::Sha256).toHex());
    if (sha != release.sha256)
        return QStringLiteral("The SHA-256 of the cabinet of release %1 is not the one the feed's metadata gives; it is not the "
                              "one the maker published.")
            .arg(release.version);
    return {};
}

} // namespace FirmwareFeed
