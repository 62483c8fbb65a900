#include "firmware_feed_store.h"

#include "common/trusted_path.h"
#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using FirmwareFeed::Catalog;
using FirmwareFeed::Release;
using FirmwareFeed::Source;

// Every co_await result is kept in a named variable, and no temporary is made
// inside a co_await: GCC 12 miscompiles both (see hid_communication_protocol.cpp).

namespace {

void log(const QString &text)
{
    LogsNotifiter::instance().addLog(FeedStore::logTag(), text);
}

QString sha256Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QByteArray readAll(const QString &path, qint64 limit)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(limit + 1) : QByteArray();
}

// Why the folder may not hold a feed's cache, as the end of a sentence; made,
// for the user alone whatever the umask, when it is missing.
QString unsafeFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {};
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            return QStringLiteral("cannot be looked at (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("cannot be made (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (::lstat(native.constData(), &st) != 0)
            return QStringLiteral("cannot be looked at (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // A link could lead the cabinets written, and those cleared out, into any folder of the user's.
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("is a link or no folder");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("can be written by other users of this computer");
    return {};
}

// What the cache keeps of a feed: its metadata file and signature as they
// were fetched, so that both are checked again whenever they are read.
const QString cacheFile = QStringLiteral("feed.json");

} // namespace

FeedStore *FeedStore::_instance = nullptr;

FeedStore &FeedStore::instance()
{
    if (!_instance)
        _instance = new FeedStore(); // lives until the process ends
    return *_instance;
}

Source FeedStore::source() const
{
    return FirmwareFeed::sourceOf(ConfigNotifier::instance().feed);
}

QString FeedStore::cacheFolder() const
{
    return cacheFolderOf(source());
}

QString FeedStore::cacheFolderOf(const Source &source)
{
    // One folder per feed: a feed set today does not mix with yesterday's.
    const QString key = sha256Of(source.text.toUtf8()).left(16);
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/tavlo-updater/feeds/") + key;
}

QString FeedStore::cacheRefusal(const Source &source)
{
    const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QDir().mkpath(root);
    // The user's cache folder itself: no folder on the way to it may be one that others can change.
    if (const TrustedPath::Walked walked = TrustedPath::walk(root, true, true); !walked.error.isEmpty())
        return QStringLiteral("The cache folder %1 can be changed by another user (%2: %3); nothing of the feed is kept in it "
                              "or taken from it.")
            .arg(root, walked.step, walked.error);
    // Every folder of ours down to the cabinets: one that others may write is
    // a place where the metadata kept, or a cabinet, could be swapped.
    const QString feed = cacheFolderOf(source);
    QString path = root;
    for (const QString &part : (feed.mid(root.size() + 1) + QStringLiteral("/cabinets")).split(u'/')) {
        path += u'/' + part;
        const QString why = unsafeFolder(path);
        if (!why.isEmpty())
            return QStringLiteral("The cache folder %1 %2; nothing of the feed is kept in it or taken from it.").arg(path, why);
    }
    return {};
}

void FeedStore::settle(State state, const QString &error, bool unreachable)
{
    _state = state;
    _error = error;
    _unreachable = unreachable;
    notifyListeners();
}

Catalog FeedStore::cached(const Source &source, const FirmwareCabinet::Trust &trust)
{
    Catalog none;
    const QByteArray text = readAll(cacheFolderOf(source) + u'/' + cacheFile, 2 * FirmwareFeed::maxMetadataBytes);
    const QJsonObject kept = QJsonDocument::fromJson(text).object();
    if (kept.value(QStringLiteral("feed")).toString() != source.shown)
        return none;
    const QByteArray metadata = QByteArray::fromBase64(kept.value(QStringLiteral("metadata")).toString().toLatin1());
    const QByteArray jcat = QByteArray::fromBase64(kept.value(QStringLiteral("signature")).toString().toLatin1());
    // Checked again: a key taken out of the trusted folders since no longer vouches for it.
    return FirmwareFeed::readSigned(metadata, source.fileName, jcat, trust);
}

bool FeedStore::keep(const Source &source, const QByteArray &metadata, const QByteArray &jcat, QString *why)
{
    const QString folder = cacheFolderOf(source);
    if (!QDir().mkpath(folder)) {
        *why = QStringLiteral("the cache folder %1 cannot be made").arg(folder);
        return false;
    }
    QJsonObject kept{{QStringLiteral("feed"), source.shown},
                     {QStringLiteral("metadata"), QString::fromLatin1(metadata.toBase64())},
                     {QStringLiteral("signature"), QString::fromLatin1(jcat.toBase64())}};
    // Written whole or not at all: the metadata and its signature stay a pair.
    QSaveFile file(folder + u'/' + cacheFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(kept).toJson(QJsonDocument::Compact)) < 0
        || !file.commit()) {
        *why = QStringLiteral("the cache %1 cannot be written: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

void FeedStore::forgetOtherCabinets(const Source &source) const
{
    QStringList wanted;
    for (const Release &r : _catalog.releases)
        wanted << r.sha256 + QStringLiteral(".cab");
    QDir cabinets(cacheFolderOf(source) + QStringLiteral("/cabinets"));
    for (const QString &name : cabinets.entryList({QStringLiteral("*.cab")}, QDir::Files))
        if (!wanted.contains(name))
            cabinets.remove(name);
}

bool FeedStore::superseded(quint64 number, const QString &feed) const
{
    if (number == _looksStarted)
        return false;
    log(QStringLiteral("%1: what was found is left aside; the feed was looked at again since.").arg(feed));
    return true;
}

QCoro::Task<bool> FeedStore::fetch(Source source, quint64 number)
{
    if (const QString unsafe = cacheRefusal(source); !unsafe.isEmpty()) {
        log(unsafe);
        settle(State::Failed, unsafe);
        co_return false;
    }
    const QUrl url(source.text);
    const QUrl signatureUrl(source.text + QStringLiteral(".jcat"));
    log(QStringLiteral("Fetching %1 and its signature.").arg(source.shown));
    const FeedFetch::Limits metadataLimits{FirmwareFeed::maxMetadataBytes}, signatureLimits{FirmwareFeed::maxSignatureBytes};
    const FeedFetch::Result metadata = co_await FeedFetch::get(url, metadataLimits);
    FeedFetch::Result signature;
    if (metadata.error.isEmpty()) {
        const FeedFetch::Result fetched = co_await FeedFetch::get(signatureUrl, signatureLimits);
        signature = fetched;
    }
    // A feed published without its signature file is unsigned, not unreachable.
    if (metadata.error.isEmpty() && signature.status == 404)
        signature = {};
    const FeedFetch::Result &failed = metadata.error.isEmpty() ? signature : metadata;
    const FirmwareCabinet::Trust trust = ConfigNotifier::instance().trust;
    // Checked and read on a worker: a firmware service's whole catalogue is tens of megabytes.
    std::function<std::pair<Catalog, Catalog>()> check = [source, trust, m = metadata.body, j = signature.body] {
        return std::pair{FirmwareFeed::readSigned(m, source.fileName, j, trust), cached(source, trust)};
    };
    const std::pair<Catalog, Catalog> both = co_await QtConcurrent::run(std::move(check));
    if (superseded(number, source.shown))
        co_return false;
    const Catalog &fetched = both.first, &known = both.second;
    _catalog = known.ok ? known : Catalog{};
    _known = source.text;
    QString refusal = !failed.error.isEmpty() ? failed.error
                      : !fetched.ok           ? fetched.error
                                              : FirmwareFeed::replayRefusal(fetched, known);
    QString why;
    if (refusal.isEmpty() && !keep(source, metadata.body, signature.body, &why))
        refusal = QStringLiteral("The feed's metadata passed every check, but %1; the cache is as it was.").arg(why);
    if (!refusal.isEmpty()) {
        log(QStringLiteral("%1: %2%3")
                .arg(source.shown, refusal, known.ok ? QStringLiteral(" The metadata fetched before is kept.") : QString()));
        settle(State::Failed, refusal, failed.unreachable);
        co_return false;
    }
    _catalog = fetched;
    forgetOtherCabinets(source);
    log(QStringLiteral("%1: %2 releases, signed by %3, dated %4; kept in %5.")
            .arg(source.shown)
            .arg(fetched.releases.size())
            .arg(fetched.signer, QDateTime::fromSecsSinceEpoch(fetched.timestamp, Qt::UTC).toString(Qt::ISODate),
                 cacheFolderOf(source)));
    settle(State::Ready);
    co_return true;
}

QCoro::Task<bool> FeedStore::readFolder(QString folder, quint64 number)
{
    const FirmwareCabinet::Trust trust = ConfigNotifier::instance().trust;
    std::function<FirmwareFeed::Folder()> read = [folder, trust] { return FirmwareFeed::readFolder(folder, trust); };
    const FirmwareFeed::Folder found = co_await QtConcurrent::run(std::move(read));
    if (superseded(number, folder))
        co_return false;
    _catalog = found.catalog;
    _skipped = found.skipped;
    _known = folder;
    for (const QString &s : found.skipped)
        log(QStringLiteral("%1: left out %2").arg(folder, s));
    if (!found.catalog.ok) {
        log(QStringLiteral("%1: %2").arg(folder, found.catalog.error));
        settle(State::Failed, found.catalog.error, true);
        co_return false;
    }
    log(QStringLiteral("%1: %2 cabinets to offer.").arg(folder).arg(found.catalog.releases.size()));
    settle(State::Ready);
    co_return true;
}

QCoro::Task<bool> FeedStore::refresh()
{
    const Source s = source();
    const quint64 number = ++_looksStarted;
    switch (s.kind) {
    case Source::Kind::None: settle(State::None); co_return false;
    case Source::Kind::Refused:
        log(s.error);
        settle(State::Failed, s.error);
        co_return false;
    case Source::Kind::Folder: {
        settle(State::Checking);
        const bool ok = co_await readFolder(s.text, number);
        co_return ok;
    }
    case Source::Kind::Https: break;
    }
    settle(State::Checking);
    const bool ok = co_await fetch(s, number);
    co_return ok;
}

QCoro::Task<bool> FeedStore::loadKnown()
{
    const Source s = source();
    if (s.kind != Source::Kind::Https) {
        const bool ok = co_await refresh();
        co_return ok;
    }
    const quint64 number = ++_looksStarted;
    if (const QString unsafe = cacheRefusal(s); !unsafe.isEmpty()) {
        log(unsafe);
        settle(State::Failed, unsafe);
        co_return false;
    }
    std::function<Catalog()> read = [s, trust = ConfigNotifier::instance().trust] { return cached(s, trust); };
    const Catalog known = co_await QtConcurrent::run(std::move(read));
    if (superseded(number, s.shown))
        co_return false;
    _catalog = known.ok ? known : Catalog{};
    _known = s.text;
    if (!known.ok) {
        // Kept, but no longer taken: a key taken out of the trusted folders, a damaged file.
        const QString why =
            known.error.isEmpty()
                ? QStringLiteral("Nothing is known yet of the feed %1 (tavlo-flash refresh fetches it).").arg(s.shown)
                : QStringLiteral("What the cache keeps of the feed %1 is not taken: %2").arg(s.shown, known.error);
        log(why);
        settle(State::Failed, why);
        co_return false;
    }
    settle(State::Ready);
    co_return true;
}

void FeedStore::checkOnce()
{
    const Source s = source();
    if (s.kind == Source::Kind::None || _checked == s.text)
        return;
    _checked = s.text;
    // Never awaited: the window and the table show what it finds when it is found.
    refresh();
}

std::optional<Release> FeedStore::offerFor(int vendorId, int productId, const QString &deviceVersion) const
{
    if (_known != source().text)
        return std::nullopt;
    return FirmwareFeed::newestFor(_catalog.releases, vendorId, productId, deviceVersion);
}
