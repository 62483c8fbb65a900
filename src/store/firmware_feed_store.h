#pragma once

#include "common/change_notifier.h"
#include "common/firmware_feed.h"
#include "store/feed_fetch.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

// The firmware feed the settings name, as the program knows it: its metadata
// fetched into the user's cache folder ($XDG_CACHE_HOME/tavlo-updater) and
// checked whole before the cache changes, or the folder of cabinets read
// where it lies; which release each unit should get; and its cabinets
// fetched and checked against the metadata before they are loaded as every
// cabinet is. The window, the device table, tavlo-flash and its station all
// take their releases from here.
class FeedStore : public ChangeNotifier
{
public:
    static FeedStore &instance();

    enum class State {
        None,     // no feed is set
        Unknown,  // not looked at yet
        Checking, // being fetched or read
        Ready,    // known: catalog() holds its releases
        Failed,   // could not be fetched or read, or was refused: error() says why
    };
    State state() const { return _state; }
    QString error() const { return _error; }
    // The feed's server could not be reached at all (offline, say).
    bool unreachable() const { return _unreachable; }
    FirmwareFeed::Source source() const;
    // What is known of the feed: the releases of its checked metadata (the
    // cache's when a fetch failed), or of its folder.
    const FirmwareFeed::Catalog &catalog() const { return _catalog; }
    // Cabinets of a folder feed that cannot be used, each with why.
    const QStringList &skipped() const { return _skipped; }
    // Where this feed's metadata and cabinets are kept.
    QString cacheFolder() const;
    // Why the feed's cache folder may not be used, in one sentence (someone
    // else could have changed what it holds); empty when it may. Makes what
    // is missing of it, for the user alone.
    static QString cacheRefusal(const FirmwareFeed::Source &source);

    // Fetches the metadata and keeps it once it is signed by a trusted key
    // and no older than the one kept already; a folder feed is read. False,
    // with error(), when it failed: the cache is as it was.
    QCoro::Task<bool> refresh();
    // What the cache holds (checked again), or the folder; no network.
    QCoro::Task<bool> loadKnown();
    // The window's and the device table's look at the feed: once a run for
    // each feed set, in the background, a fetch when the feed is an address.
    void checkOnce();

    // The newest release the unit should get: for its product, newer than
    // what it runs, its requirements met.
    std::optional<FirmwareFeed::Release> offerFor(int vendorId, int productId, const QString &deviceVersion) const;

    // The release's cabinet, from the cache, the folder or the server, and
    // checked against what the feed says of it.
    struct Cabinet
    {
        QString path;
        QString error;
    };
    QCoro::Task<Cabinet> cabinet(FirmwareFeed::Release release, FeedFetch::Progress progress = {});
    // The release's cabinet loaded as the image an update writes, checked as
    // every cabinet is (signature, product, version) and as the one the feed
    // describes; why not, in one sentence, or empty.
    QCoro::Task<QString> load(FirmwareFeed::Release release, FeedFetch::Progress progress = {});

    static QString logTag() { return QStringLiteral("Feed"); }

private:
    FeedStore() = default; // _internal
    static FeedStore *_instance;
    void settle(State state, const QString &error = {}, bool unreachable = false);
    QCoro::Task<bool> fetch(FirmwareFeed::Source source, quint64 number);
    QCoro::Task<bool> readFolder(QString folder, quint64 number);
    // Looks are numbered as they start; one that ends after a later one
    // started (for the feed set since, or again) changes nothing: its result
    // is of a feed no longer asked about, or older than the one coming.
    bool superseded(quint64 number, const QString &feed) const;
    static QString cacheFolderOf(const FirmwareFeed::Source &source);
    // What the cache holds of the feed, checked again; safe on any thread.
    static FirmwareFeed::Catalog cached(const FirmwareFeed::Source &source, const FirmwareCabinet::Trust &trust);
    // Both for the feed fetched, which need not be the one set by now.
    static bool keep(const FirmwareFeed::Source &source, const QByteArray &metadata, const QByteArray &jcat, QString *why);
    void forgetOtherCabinets(const FirmwareFeed::Source &source) const;

    State _state = State::Unknown;
    QString _error;
    bool _unreachable = false;
    QString _checked; // the feed looked at by checkOnce
    FirmwareFeed::Catalog _catalog;
    QStringList _skipped;
    QString _known; // the feed the catalog is of
    quint64 _looksStarted = 0;
};
