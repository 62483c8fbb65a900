// A release's cabinet: found in the cache or the folder, or fetched, checked
// against the size and SHA-256 the feed gives before it is kept, then read
// as every cabinet is before it becomes the image an update writes.
#include "firmware_feed_store.h"

#include "store/config_notifiter.h"
#include "store/logs_notifiter.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

using FirmwareFeed::Release;
using FirmwareFeed::Source;

namespace {

void log(const QString &text)
{
    LogsNotifiter::instance().addLog(FeedStore::logTag(), text);
}

QByteArray readAll(const QString &path)
{
    return FirmwareFeed::readCabinetFile(path);
}

// Why the cabinet, read as every cabinet is, is not the release the feed
// offered (a metainfo that names another version or product); empty when it is.
QString notTheRelease(const Release &offered, const QByteArray &bytes, const FirmwareCabinet::Trust &trust)
{
    const FirmwareCabinet::Read read = FirmwareCabinet::read(bytes, trust);
    if (!read.ok)
        return QStringLiteral("The cabinet of release %1 is refused: %2.").arg(offered.version, read.error);
    if (read.release.version != offered.version || read.release.componentId != offered.componentId)
        return QStringLiteral("The cabinet the feed offers as %1 %2 says it is %3 %4; it is not taken.")
            .arg(offered.product, offered.version, read.release.product, read.release.version);
    return {};
}

QString verdict(const Release &release, const QByteArray &bytes, const FirmwareCabinet::Trust &trust)
{
    const QString mismatch = FirmwareFeed::cabinetMismatch(release, bytes);
    return mismatch.isEmpty() ? notTheRelease(release, bytes, trust) : mismatch;
}

// The cabinet read as every cabinet is, on a worker (it may be 64 MiB): what
// fails here is neither kept nor loaded.
QCoro::Task<QString> checked(Release release, QByteArray bytes, FirmwareCabinet::Trust trust)
{
    std::function<QString()> check = [release, bytes, trust] { return verdict(release, bytes, trust); };
    const QString why = co_await QtConcurrent::run(std::move(check));
    co_return why;
}

// The same for the cabinet at path, read on the worker too: a folder feed may
// be a slow share, and the window must not wait on it.
QCoro::Task<QString> checkedAt(Release release, QString path, FirmwareCabinet::Trust trust)
{
    std::function<QString()> check = [release, path, trust] { return verdict(release, readAll(path), trust); };
    const QString why = co_await QtConcurrent::run(std::move(check));
    co_return why;
}

} // namespace

// Every co_await result is kept in a named variable, and no temporary is made
// inside a co_await: GCC 12 miscompiles both (see hid_communication_protocol.cpp).

QCoro::Task<FeedStore::Cabinet> FeedStore::cabinet(Release release, FeedFetch::Progress progress)
{
    const Source s = source();
    const FirmwareCabinet::Trust trust = ConfigNotifier::instance().trust;
    if (s.kind == Source::Kind::Folder) {
        // The folder may have changed since it was read: the file must still be the one offered.
        const QString why = co_await checkedAt(release, release.location, trust);
        if (!why.isEmpty()) {
            log(QStringLiteral("Release %1: %2").arg(release.version, why));
            co_return Cabinet{{}, why};
        }
        log(QStringLiteral("Release %1: the cabinet %2 of the folder is taken.").arg(release.version, release.location));
        co_return Cabinet{release.location, {}};
    }
    if (const QString unsafe = cacheRefusal(s); !unsafe.isEmpty()) {
        log(QStringLiteral("Release %1: %2").arg(release.version, unsafe));
        co_return Cabinet{{}, unsafe};
    }
    const QString kept = cacheFolder() + QStringLiteral("/cabinets/") + release.sha256 + QStringLiteral(".cab");
    if (QFile::exists(kept)) {
        const QString why = co_await checkedAt(release, kept, trust);
        if (why.isEmpty()) {
            log(QStringLiteral("Release %1: the cabinet kept in %2 is taken.").arg(release.version, kept));
            co_return Cabinet{kept, {}};
        }
        QFile::remove(kept); // changed on the disk, or no longer trusted: fetched again
    }
    // A location is an address of its own, or one beside the metadata's.
    const QUrl url = QUrl(s.text).resolved(QUrl(release.location));
    log(QStringLiteral("Release %1: fetching %2 (%3 bytes).")
            .arg(release.version, url.toString(QUrl::RemovePassword))
            .arg(release.size));
    const FeedFetch::Limits limits{FirmwareFeed::maxCabinetBytes, release.size};
    const FeedFetch::Result fetched = co_await FeedFetch::get(url, limits, std::move(progress));
    QString why = fetched.error;
    if (why.isEmpty()) {
        const QString refused = co_await checked(release, fetched.body, trust);
        why = refused;
    }
    if (!why.isEmpty()) {
        log(QStringLiteral("Release %1: %2").arg(release.version, why));
        co_return Cabinet{{}, why};
    }
    QDir().mkpath(QFileInfo(kept).absolutePath());
    QSaveFile file(kept);
    if (!file.open(QIODevice::WriteOnly) || file.write(fetched.body) != fetched.body.size() || !file.commit()) {
        const QString failed = QStringLiteral("The cabinet of release %1 was fetched, but it cannot be kept in %2: %3.")
                                   .arg(release.version, kept, file.errorString());
        log(failed);
        co_return Cabinet{{}, failed};
    }
    co_return Cabinet{kept, {}};
}

QCoro::Task<QString> FeedStore::load(Release release, FeedFetch::Progress progress)
{
    const Cabinet got = co_await cabinet(release, std::move(progress));
    if (!got.error.isEmpty())
        co_return got.error;
    const QString error = co_await ConfigNotifier::instance().loadFile(got.path, release.sha256);
    if (!error.isEmpty())
        co_return QStringLiteral("The cabinet of release %1 is refused: %2.").arg(release.version, error);
    log(QStringLiteral("Release %1 of %2 is loaded from %3.").arg(release.version, release.product, got.path));
    co_return QString();
}
