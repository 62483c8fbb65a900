// The firmware feed as the program fetches and checks it, against a real
// HTTPS server on the loopback (Debian's Python with its ssl module) that
// serves metadata and cabinets made as a maker makes them: gzip, zstd,
// jcat-tool, gcab, a throwaway CA from openssl. Every feed that must be
// refused is refused with one sentence, and the cache stays as it was.
#include "cabinet_kit.h"
#include "common/firmware_feed.h"
#include "common/timing.h"
#include "feed_kit.h"
#include "store/config_notifiter.h"
#include "store/feed_fetch.h"
#include "store/firmware_feed_store.h"
#include "store/logs_notifiter.h"
#include "test_support.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;
using Signer = CabinetKit::Signer;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the cache holds now: every file under it, by name, with its bytes.
QMap<QString, QByteArray> cacheContents(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files))
        out[name] = readAll(dir.filePath(name));
    for (const QString &name : QDir(folder + "/cabinets").entryList(QDir::Files))
        out["cabinets/" + name] = readAll(folder + "/cabinets/" + name);
    return out;
}

const qint64 day = 24 * 3600;
const qint64 t0 = 1798761600; // 2027-01-01

} // namespace

class TestFeed : public QObject
{
    Q_OBJECT
    std::unique_ptr<CabinetKit> cabinets;
    std::unique_ptr<FeedKit> kit;
    FeedKit::Entry older, newer;

    FeedStore &store() { return FeedStore::instance(); }
    void setFeed(const QString &feed) { ConfigNotifier::instance().updateValue(ConfigType::feed, feed); }
    bool refresh() { return QCoro::waitFor(store().refresh()); }

    // The feed of two releases of the Tavlo, fetched once: the cache a bad feed must leave alone.
    void publishGood()
    {
        QVERIFY(!kit->publish({newer, older}).isEmpty());
        setFeed(kit->url("good"));
        QVERIFY2(refresh(), qPrintable(store().error()));
    }

private slots:
    void initTestCase()
    {
        cabinets = std::make_unique<CabinetKit>();
        QVERIFY2(cabinets->error().isEmpty(), qPrintable(cabinets->error()));
        kit = std::make_unique<FeedKit>(*cabinets);
        QVERIFY2(kit->error().isEmpty(), qPrintable(kit->error()));
        QCOMPARE(FeedFetch::trustCaFile(kit->caFile()), QString());
        older = kit->release("tavlo-2.1", makeImage(20480, 0x0800, "2.1", "0417"), "2.1:0417", t0);
        newer = kit->release("tavlo-2.2", makeImage(20480, 0x0800, "2.2", "0001"), "2.2:0001", t0 + day);
        QVERIFY2(kit->error().isEmpty(), qPrintable(kit->error()));
    }

    void init()
    {
        resetStores();
        useShortTimings();
        ConfigNotifier::instance().trust.keyFolders << cabinets->trustedKeys();
        // The feeds' cache alone: the rest of the cache folder is not the test's.
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/tavlo-updater/feeds").removeRecursively();
    }

    // Packed either way a firmware service's remote packs it, the metadata
    // offers each unit the newest release of its product that is newer than
    // what it runs, with its notes as plain text.
    void offersTheNewestRelease_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("gzip") << "firmware.xml.gz";
        QTest::newRow("zstd") << "firmware.xml.zst";
    }
    void offersTheNewestRelease()
    {
        QFETCH(QString, fileName);
        QVERIFY(!kit->publish({older, newer}, Signer::Trusted, fileName).isEmpty());
        setFeed(kit->url("good", fileName));
        QVERIFY2(refresh(), qPrintable(store().error()));
        QCOMPARE(store().state(), FeedStore::State::Ready);
        QCOMPARE(store().catalog().signer, QString("maker.ed25519"));
        QCOMPARE(store().catalog().releases.size(), size_t(2));
        const auto offer = store().offerFor(0x1209, 0x5C, "2.1:0417");
        QVERIFY(offer);
        QCOMPARE(offer->version, QString("2.2:0001"));
        QCOMPARE(offer->notes, QString("Faster start."));
        QVERIFY(!store().offerFor(0x1209, 0x5C, "2.2:0001"));                      // runs it already
        QVERIFY(!store().offerFor(0x1209, 0x5C, "3.0:0001"));                      // runs a newer one
        QCOMPARE(store().offerFor(0x1209, 0x5C, "0.0:0")->version, newer.version); // a bootloader says nothing
        QVERIFY(!store().offerFor(0x1209, 0x5D, "1.0:7"));                         // another product
        QVERIFY(QFile::exists(store().cacheFolder() + "/feed.json"));

        // The cabinet comes through the same checks as one the owner chose.
        QCOMPARE(QCoro::waitFor(store().load(*offer)), QString());
        QCOMPARE(ConfigNotifier::instance().firmwareVersion, QString("2.2:0001"));
        QCOMPARE(ConfigNotifier::instance().firmwareRelease->signer, QString("maker.ed25519"));
        QVERIFY(QFile::exists(store().cacheFolder() + "/cabinets/" + newer.sha256 + ".cab"));
    }

    // A feed that must not be taken: refused with one sentence, and the
    // metadata and the cabinets already kept stay as they were.
    void badFeeds_data()
    {
        QTest::addColumn<std::function<QString(FeedKit &)>>("make"); // publishes, gives the feed
        QTest::addColumn<QString>("reason");
        const auto at = [](const QString &listener, const QString &path = "firmware.xml.gz") {
            return [listener, path](FeedKit &k) { return k.url(listener, path); };
        };
        // The good metadata, signed otherwise: only its signature stands in the way.
        const auto signedBy = [this](Signer signer) {
            return [this, signer](FeedKit &k) {
                k.publish({newer, older}, signer);
                return k.url("good");
            };
        };
        QTest::newRow("unsigned") << std::function<QString(FeedKit &)>(signedBy(Signer::None))
                                  << "The feed's metadata is refused: it is not signed";
        QTest::newRow("signed by a key nobody trusts")
            << std::function<QString(FeedKit &)>(signedBy(Signer::Untrusted)) << "it is signed by no trusted key";
        QTest::newRow("an older copy played back") << std::function<QString(FeedKit &)>([this](FeedKit &k) {
            k.publish({older});
            return k.url("good");
        }) << "older than the 2027-01-02T00:00:00Z of the metadata already fetched";
        QTest::newRow("a plain http address") << std::function<QString(FeedKit &)>([](FeedKit &k) {
            return QStringLiteral("http://127.0.0.1:%1/firmware.xml.gz").arg(k.port("good"));
        }) << "is not an https address";
        QTest::newRow("sent on to plain http") << std::function<QString(FeedKit &)>(at("good", "redirect-http/firmware.xml.gz"))
                                               << "which is not an https address; only https is taken";
        QTest::newRow("sent on to a file") << std::function<QString(FeedKit &)>(at("good", "redirect-file/etc/passwd.xml.gz"))
                                           << "file:///etc/passwd.xml.gz, which is not an https address";
        QTest::newRow("a body that never ends") << std::function<QString(FeedKit &)>(at("good", "endless/firmware.xml.gz"))
                                                << "sent more than the 33554432 bytes firmware.xml.gz may have";
        QTest::newRow("a certificate that does not verify")
            << std::function<QString(FeedKit &)>(at("selfSigned")) << "does not verify";
        QTest::newRow("sent on to a server whose certificate does not verify")
            << std::function<QString(FeedKit &)>(at("good", "redirect-self-signed/firmware.xml.gz"))
            << QStringLiteral("The certificate of 127.0.0.1:%1 does not verify").arg(kit->port("selfSigned"));
        QTest::newRow("a certificate for another host")
            << std::function<QString(FeedKit &)>(at("otherHost")) << "does not verify (The host name did not match";
        QTest::newRow("a server that says nothing")
            << std::function<QString(FeedKit &)>(at("good", "stall/firmware.xml.gz")) << "sent nothing for 1 seconds";
        QTest::newRow("a server that stops half way")
            << std::function<QString(FeedKit &)>(at("good", "stall-body/firmware.xml.gz")) << "sent nothing for 1 seconds";
        QTest::newRow("a server that trickles")
            << std::function<QString(FeedKit &)>(at("good", "slow/firmware.xml.gz")) << "it is too slow";
        QTest::newRow("a body cut short") << std::function<QString(FeedKit &)>(at("good", "truncate/firmware.xml.gz"))
                                          << "the transfer was cut short";
        QTest::newRow("a compression bomb") << std::function<QString(FeedKit &)>([this](FeedKit &k) {
            // A few hundred kilobytes that unpack to one byte more than a feed's metadata may have, signed.
            QProcess bash;
            bash.setWorkingDirectory(k.root());
            bash.start("bash", {"-c", QStringLiteral("rm -f bomb.xml.gz.jcat; { printf '<components>'; head -c %1 /dev/zero | "
                                                     "tr '\\0' ' '; printf '</components>'; } | gzip -n > bomb.xml.gz")
                                          .arg(FirmwareFeed::maxUnpackedMetadataBytes)});
            bash.waitForFinished(120000);
            cabinets->sign(k.root(), "bomb.xml.gz", Signer::Trusted);
            return k.url("good", "bomb.xml.gz");
        }) << "it would unpack to more than 134217728 bytes";
        QTest::newRow("not metadata") << std::function<QString(FeedKit &)>([](FeedKit &k) {
            k.publishText("<html><body>Welcome</body></html>", Signer::Trusted, "firmware.xml.gz");
            return k.url("good");
        }) << "The feed's metadata cannot be read: it is not AppStream metadata";
    }
    void badFeeds()
    {
        QFETCH(std::function<QString(FeedKit &)>, make);
        QFETCH(QString, reason);
        publishGood();
        const QString goodFolder = store().cacheFolder();
        const QMap<QString, QByteArray> goodBefore = cacheContents(goodFolder);
        QVERIFY(!goodBefore.isEmpty());
        timing().feedStall = 1s;
        timing().feedDeadline = 2s;
        setFeed(make(*kit));
        // The same feed as before, or another: either way nothing of it is kept.
        const QString folder = store().cacheFolder();
        const QMap<QString, QByteArray> before = cacheContents(folder);
        QVERIFY(!refresh());
        QCOMPARE(store().state(), FeedStore::State::Failed);
        QVERIFY2(store().error().contains(reason), qPrintable(store().error()));
        QVERIFY2(!store().error().contains('\n'), qPrintable(store().error()));
        QCOMPARE(cacheContents(folder), before);
        QCOMPARE(cacheContents(goodFolder), goodBefore);
        // Refused in place of the feed fetched before, that one still offers its release.
        if (folder == goodFolder) {
            const auto kept = store().offerFor(0x1209, 0x5C, "2.1:0417");
            QVERIFY(kept);
            QCOMPARE(kept->version, QString("2.2:0001"));
        }
        QVERIFY(!kit->publish({newer, older}).isEmpty()); // the good feed again, for the next row
    }

    // A cabinet that is not the one the metadata describes is refused before
    // it is kept or loaded: the image to write stays as it was.
    void badCabinets_data()
    {
        QTest::addColumn<std::function<void(FeedKit::Entry &)>>("alter");
        QTest::addColumn<QString>("reason");
        using Alter = std::function<void(FeedKit::Entry &)>;
        QTest::newRow("larger than the metadata says") << Alter([](FeedKit::Entry &e) { e.size -= 1; }) << "more than the";
        QTest::newRow("smaller than the metadata says")
            << Alter([](FeedKit::Entry &e) { e.size += 1; }) << "the transfer was cut short";
        QTest::newRow("another checksum") << Alter([](FeedKit::Entry &e) {
            e.sha256 = QString(64, 'a');
        }) << "The SHA-256 of the cabinet of release 2.2:0001 is not the one the feed's metadata gives";
        QTest::newRow("sent on to plain http")
            << Alter([](FeedKit::Entry &e) { e.location = "redirect-http/" + e.location; }) << "only https is taken";
        QTest::newRow("at a plain http address") << Alter([this](FeedKit::Entry &e) {
            e.location = QStringLiteral("http://127.0.0.1:%1/%2").arg(kit->port("good")).arg(e.location);
        }) << "is not an https address";
        QTest::newRow("a body cut short") << Alter([](FeedKit::Entry &e) { e.location = "truncate/" + e.location; })
                                          << "the transfer was cut short";
        QTest::newRow("a longer body announced")
            << Alter([](FeedKit::Entry &e) { e.location = "longer/" + e.location; }) << "more than the";
        QTest::newRow("signed by a key nobody trusts") << Alter([this](FeedKit::Entry &e) {
            const QString cab =
                cabinets->cabinet("untrusted-2.2", makeImage(20480, 0x0800, "2.2", "0001"), "2.2:0001", Signer::Untrusted);
            QFile::remove(kit->root() + "/untrusted-2.2.cab");
            QFile::copy(cab, kit->root() + "/untrusted-2.2.cab");
            const QByteArray bytes = readAll(cab);
            e.location = "untrusted-2.2.cab";
            e.size = bytes.size();
            e.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        }) << "signed by no trusted key";
        QTest::newRow("another release than the metadata says")
            << Alter([](FeedKit::Entry &e) { e.version = "2.3:0001"; })
            << "The cabinet the feed offers as Tavlo 2.3:0001 says it is Tavlo 2.2:0001";
    }
    void badCabinets()
    {
        QFETCH(std::function<void(FeedKit::Entry &)>, alter);
        QFETCH(QString, reason);
        FeedKit::Entry bad = newer;
        alter(bad);
        QVERIFY(!kit->publish({bad, older}).isEmpty());
        setFeed(kit->url("good"));
        QVERIFY2(refresh(), qPrintable(store().error()));
        const auto offer = store().offerFor(0x1209, 0x5C, "2.1:0417");
        QVERIFY(offer);
        const QString version = ConfigNotifier::instance().firmwareVersion;
        const QByteArray image = ConfigNotifier::instance().firmwareData;
        const QMap<QString, QByteArray> before = cacheContents(store().cacheFolder());
        const QString error = QCoro::waitFor(store().load(*offer));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QCOMPARE(cacheContents(store().cacheFolder()), before);
        QCOMPARE(ConfigNotifier::instance().firmwareVersion, version);
        QCOMPARE(ConfigNotifier::instance().firmwareData, image);
        QVERIFY(!ConfigNotifier::instance().firmwareRelease);
    }

    // A release whose requirements a unit does not meet is not offered to it:
    // the newest one it meets is. One that cannot be read is never met.
    void requirementsAreHeldAgainstTheUnit()
    {
        FeedKit::Entry demanding = newer, unreadable = newer;
        demanding.componentId = "com.tavlo.Tavlo.demanding.firmware";
        demanding.version = "2.3:0001";
        demanding.timestamp = t0 + 2 * day;
        demanding.requirements = "<firmware compare=\"ge\" version=\"2.0:0000\"/>";
        unreadable.componentId = "com.tavlo.Tavlo.unreadable.firmware";
        unreadable.version = "2.4:0001";
        unreadable.requirements = "<firmware compare=\"ge\">2.0</firmware>";
        QVERIFY(!kit->publish({unreadable, demanding, newer, older}).isEmpty());
        setFeed(kit->url("good"));
        QVERIFY2(refresh(), qPrintable(store().error()));
        QCOMPARE(store().offerFor(0x1209, 0x5C, "2.1:0417")->version, QString("2.3:0001"));
        QCOMPARE(store().offerFor(0x1209, 0x5C, "1.0:7")->version, QString("2.2:0001"));
        QVERIFY(!FirmwareFeed::requirementsRefusal(*store().offerFor(0x1209, 0x5C, "2.1:0417"), "1.0:7").isEmpty());
    }

    // The cabinet is fetched once: the next load takes the one kept, after
    // checking it again; one changed on the disk is fetched anew.
    void cabinetsAreKept()
    {
        publishGood();
        const auto offer = store().offerFor(0x1209, 0x5C, "2.1:0417");
        QVERIFY(offer);
        QCOMPARE(QCoro::waitFor(store().cabinet(*offer)).error, QString());
        const auto fetched = [this] {
            int n = 0;
            for (const QJsonObject &r : kit->requests())
                n += r["path"].toString().endsWith("tavlo-2.2.cab") ? 1 : 0;
            return n;
        };
        const int once = fetched();
        QCOMPARE(QCoro::waitFor(store().cabinet(*offer)).error, QString());
        QCOMPARE(fetched(), once);
        const QString kept = store().cacheFolder() + "/cabinets/" + newer.sha256 + ".cab";
        QFile f(kept);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("damaged");
        f.close();
        const FeedStore::Cabinet again = QCoro::waitFor(store().cabinet(*offer));
        QCOMPARE(again.error, QString());
        QCOMPARE(fetched(), once + 1);
        QCOMPARE(readAll(kept).size(), newer.size);
    }

    // A cabinet swapped for another once it was checked and before it is
    // loaded (by whoever may write the folder, or the cache) is not what the
    // update writes: the image stays as it was. The swap lands the moment
    // the log says the checked cabinet is taken.
    void aCabinetSwappedAfterItsCheck_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("kept in the cache") << false;
        QTest::newRow("in a folder feed") << true;
    }
    void aCabinetSwappedAfterItsCheck()
    {
        QFETCH(bool, folder);
        QTemporaryDir shared;
        if (folder) {
            QVERIFY(QFile::copy(kit->root() + "/tavlo-2.2.cab", shared.filePath("tavlo-2.2.cab")));
            setFeed(shared.path());
            QVERIFY2(refresh(), qPrintable(store().error()));
        } else {
            publishGood();
        }
        const auto offer = store().offerFor(0x1209, 0x5C, "2.1:0417");
        QVERIFY(offer);
        QCOMPARE(QCoro::waitFor(store().cabinet(*offer)).error, QString());
        const QString path = folder ? offer->location : store().cacheFolder() + "/cabinets/" + newer.sha256 + ".cab";
        QVERIFY(QFile::exists(path));
        const QString other = cabinets->cabinet("swapped-6.6", makeImage(20480, 0x0800, "6.6", "0666"), "6.6:0666", Signer::None);
        bool swapped = false;
        LogsNotifiter::instance().setSink([&](const LogsModel &line) {
            if (swapped || !line.log().contains("is taken"))
                return;
            swapped = QFile::remove(path) && QFile::copy(other, path);
        });
        const auto noSink = qScopeGuard([] { LogsNotifiter::instance().setSink({}); });
        const QByteArray image = ConfigNotifier::instance().firmwareData;
        const QString error = QCoro::waitFor(store().load(*offer));
        QVERIFY(swapped);
        QVERIFY2(error.contains("changed after it was checked"), qPrintable(error));
        QVERIFY2(!error.contains('\n'), qPrintable(error));
        QCOMPARE(ConfigNotifier::instance().firmwareData, image);
        QVERIFY(!ConfigNotifier::instance().firmwareRelease);
    }

    // A cache folder that someone else could have changed is neither read
    // nor written: its cabinets might be a link to the owner's own folder,
    // whose cabinets a refresh would clear out.
    void aCacheOthersCouldChange_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("its cabinets a link elsewhere") << "link"
                                                       << "is a link or no folder";
        QTest::newRow("writable by everyone") << "mode"
                                              << "can be written by other users of this computer";
        QTest::newRow("owned by another user") << "owner"
                                               << "belongs to another user";
        QTest::newRow("the user's cache folder writable by everyone") << "home"
                                                                      << "can be changed by another user";
    }
    void aCacheOthersCouldChange()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        if (how == "owner" && ::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        publishGood();
        const auto offer = store().offerFor(0x1209, 0x5C, "2.1:0417");
        QVERIFY(offer);
        QCOMPARE(QCoro::waitFor(store().cabinet(*offer)).error, QString());
        const QString folder = store().cacheFolder();
        std::function<void()> restore = [] {};
        const auto restored = qScopeGuard([&] { restore(); });
        QTemporaryDir owners;
        QFile precious(owners.filePath("precious.cab"));
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.close();
        if (how == "link") {
            QVERIFY(QDir(folder + "/cabinets").removeRecursively());
            QVERIFY(QFile::link(owners.path(), folder + "/cabinets"));
        } else if (how == "mode") {
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        } else if (how == "home") {
            const QByteArray home = QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
            struct stat was
            {};
            QCOMPARE(::stat(home.constData(), &was), 0);
            QCOMPARE(::chmod(home.constData(), 0777), 0);
            restore = [home, mode = was.st_mode & 07777] { ::chmod(home.constData(), mode); };
        } else {
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        }
        QVERIFY(!refresh());
        QVERIFY2(store().error().contains(reason), qPrintable(store().error()));
        QVERIFY2(!store().error().contains('\n'), qPrintable(store().error()));
        const FeedStore::Cabinet got = QCoro::waitFor(store().cabinet(*offer));
        QVERIFY2(got.error.contains(reason), qPrintable(got.error));
        QCOMPARE(QDir(owners.path()).entryList(QDir::Files), QStringList{"precious.cab"});
        QVERIFY(!QCoro::waitFor(store().loadKnown()));
        QVERIFY2(store().error().contains(reason), qPrintable(store().error()));
    }

    // A private feed's password goes to its server and nowhere else: not to
    // the log, an error, the cache or what tavlo-flash prints.
    void aPasswordGoesToTheServerOnly()
    {
        QVERIFY(!kit->publish({newer, older}).isEmpty());
        QStringList lines;
        LogsNotifiter::instance().setSink([&](const LogsModel &line) { lines << line.log(); });
        const auto noSink = qScopeGuard([] { LogsNotifiter::instance().setSink({}); });
        const QString withPassword = kit->url("good", "auth/firmware.xml.gz").replace("https://", "https://maker:s3cret@");
        setFeed(withPassword);
        QVERIFY2(refresh(), qPrintable(store().error()));
        const auto offer = store().offerFor(0x1209, 0x5C, "2.1:0417");
        QVERIFY(offer);
        QCOMPARE(QCoro::waitFor(store().load(*offer)), QString());
        const QMap<QString, QByteArray> kept = cacheContents(store().cacheFolder());
        QStringList errors;
        for (const QString &bad : {QString(withPassword).replace("firmware.xml.gz", "missing.xml.gz"),
                                   QString(withPassword).replace("https://", "http://")}) {
            setFeed(bad);
            QVERIFY(!refresh());
            errors << store().error();
        }
        QVERIFY2(errors.join(' ').contains("maker@127.0.0.1"), qPrintable(errors.join('\n')));
        // Nor to the same server once the feed is another: Qt keeps what a server accepted.
        setFeed(kit->url("good", "redirect-https/firmware.xml.gz"));
        QVERIFY2(refresh(), qPrintable(store().error()));
        for (const QJsonObject &r : kit->requests())
            if (r["path"].toString().startsWith("/redirect-https/"))
                QVERIFY2(!r["headers"].toObject().contains("Authorization"), qPrintable(r["path"].toString()));
        for (const QString &text : lines + errors + QStringList{QString::fromLatin1(kept.value("feed.json"))})
            QVERIFY2(!text.contains("s3cret"), qPrintable(text));
    }

    // A look at the feed set before that ends after the look at the feed set
    // now changes nothing of what is known of the feed set now: the window
    // does not say that a feed it reached cannot be reached, and the cache of
    // one feed never takes the metadata of another.
    void theFeedSetLastWins_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("that fails") << "hold/missing.xml.gz";
        QTest::newRow("that is taken") << "hold/firmware.xml.gz";
    }
    void theFeedSetLastWins()
    {
        QFETCH(QString, before);
        QVERIFY(!kit->publish({newer, older}).isEmpty());
        const QString release = kit->root() + "/release";
        const auto letGo = qScopeGuard([release] { QFile::remove(release); });
        setFeed(kit->url("good", before));
        const QString beforeFolder = store().cacheFolder();
        QCoro::Task<bool> first = store().refresh();
        setFeed(kit->url("good"));
        const QString nowFolder = store().cacheFolder();
        QVERIFY2(QCoro::waitFor(store().refresh()), qPrintable(store().error()));
        const QMap<QString, QByteArray> kept = cacheContents(nowFolder);
        QVERIFY(!first.isReady());
        QVERIFY(QFile(release).open(QIODevice::WriteOnly));
        QCoro::waitFor(std::move(first));
        QCOMPARE(store().state(), FeedStore::State::Ready);
        QCOMPARE(store().error(), QString());
        const auto offer = store().offerFor(0x1209, 0x5C, "2.1:0417");
        QVERIFY(offer);
        QCOMPARE(offer->version, newer.version);
        QCOMPARE(cacheContents(nowFolder), kept);
        QVERIFY(!QFile::exists(beforeFolder + "/feed.json"));
    }

    // Nothing but the request: no cookie the server set goes back, nothing is
    // asked to be unpacked on the way, and the program names itself.
    void sendsNothingButTheRequest()
    {
        QVERIFY(!kit->publish({newer, older}).isEmpty());
        setFeed(kit->url("good", "cookie/firmware.xml.gz"));
        QVERIFY2(refresh(), qPrintable(store().error()));
        const auto offer = store().offerFor(0x1209, 0x5C, "2.1:0417");
        QCOMPARE(QCoro::waitFor(store().cabinet(*offer)).error, QString());
        int seen = 0;
        for (const QJsonObject &r : kit->requests()) {
            if (!r["path"].toString().startsWith("/cookie/"))
                continue;
            ++seen;
            const QJsonObject h = r["headers"].toObject();
            QVERIFY2(!h.contains("Cookie"), qPrintable(r["path"].toString()));
            QCOMPARE(h["User-Agent"].toString(), QString("tavlo-updater/" TAVLO_VERSION));
            QCOMPARE(h["Accept-Encoding"].toString(), QString("identity"));
            for (const QString &name : h.keys())
                QVERIFY2(QStringList({"Host", "User-Agent", "Accept-Encoding", "Accept-Language", "Connection", "Cache-Control",
                                      "Pragma"})
                             .contains(name),
                         qPrintable(name));
        }
        QCOMPARE(seen, 3); // the metadata, its signature, the cabinet
    }

    // A folder of cabinets is read where it lies: each checked as a chosen
    // cabinet is; those that cannot be used are named and left out.
    void folderFeed()
    {
        QTemporaryDir folder;
        QFile::copy(kit->root() + "/tavlo-2.1.cab", folder.filePath("tavlo-2.1.cab"));
        QFile::copy(kit->root() + "/tavlo-2.2.cab", folder.filePath("tavlo-2.2.cab"));
        QFile broken(folder.filePath("broken.cab"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("MSCF and nothing more");
        broken.close();
        // Left by whoever may write the folder: not offered, however new.
        QVERIFY(QFile::copy(cabinets->cabinet("unsigned-9.0", makeImage(20480, 0x0800, "9.0", "0001"), "9.0:0001", Signer::None),
                            folder.filePath("unsigned-9.0.cab")));
        // A link to a pipe is listed as a file, and a pipe's reader waits for a writer.
        const QByteArray pipe = QFile::encodeName(folder.filePath("pipe"));
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        QVERIFY(QFile::link("pipe", folder.filePath("pipe.cab")));
        setFeed(folder.path());
        QCoro::Task<bool> read = store().refresh();
        // Only if the pipe is waited on: its reader let go, so that the test ends at all.
        const auto unblock = qScopeGuard([&] {
            const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
        QTRY_VERIFY_WITH_TIMEOUT(read.isReady(), 60000);
        QVERIFY2(QCoro::waitFor(std::move(read)), qPrintable(store().error()));
        QCOMPARE(store().skipped().size(), 3);
        QVERIFY2(store().skipped()[0].startsWith("broken.cab: the cabinet archive is damaged"), qPrintable(store().skipped()[0]));
        QCOMPARE(store().skipped()[1], QString("pipe.cab: it is not a regular file"));
        QCOMPARE(store().skipped()[2],
                 QString("unsigned-9.0.cab: it is not signed, and a folder feed offers signed cabinets only"));
        const auto offer = store().offerFor(0x1209, 0x5C, "2.1:0417");
        QVERIFY(offer);
        QCOMPARE(offer->version, QString("2.2:0001"));
        QCOMPARE(QCoro::waitFor(store().load(*offer)), QString());
        QCOMPARE(ConfigNotifier::instance().firmwareVersion, QString("2.2:0001"));
        QVERIFY(!QDir(store().cacheFolder()).exists()); // nothing of a folder is cached

        // Changed after it was read: not the cabinet that was offered.
        QFile::remove(folder.filePath("tavlo-2.2.cab"));
        QFile::copy(kit->root() + "/tavlo-2.1.cab", folder.filePath("tavlo-2.2.cab"));
        QVERIFY(QCoro::waitFor(store().load(*offer)).contains("it is not the one the maker published"));
        // A pipe in its place is no cabinet, and is never waited on.
        QFile::remove(folder.filePath("tavlo-2.2.cab"));
        QCOMPARE(::mkfifo(QFile::encodeName(folder.filePath("tavlo-2.2.cab")).constData(), 0600), 0);
        QVERIFY(QCoro::waitFor(store().load(*offer)).contains("has 0 bytes"));

        setFeed(folder.filePath("not-mounted"));
        QVERIFY(!refresh());
        QVERIFY(store().unreachable());
    }

    // An address nobody answers at is unreachable, as a machine offline
    // sees it: said as such, and the metadata fetched before is still known.
    void unreachable()
    {
        publishGood();
        // A port of our own that nobody listens at: bound, so that no other program takes it meanwhile.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0);
        const quint16 port = ntohs(address.sin_port);
        const auto closeIt = qScopeGuard([fd] { ::close(fd); });
        setFeed(QStringLiteral("https://127.0.0.1:%1/firmware.xml.gz").arg(port));
        QVERIFY(!refresh());
        QVERIFY(store().unreachable());
        QVERIFY2(store().error().startsWith("The server 127.0.0.1:"), qPrintable(store().error()));
    }

    // Metadata as pure functions: what is read of a release, what is left
    // out, and the bound on unpacking whatever the file claims.
    void metadataParts()
    {
        const QByteArray xml = FeedKit::metadata({newer, older});
        FirmwareFeed::Catalog c = FirmwareFeed::parseMetadata(xml);
        QVERIFY(c.ok);
        QCOMPARE(c.timestamp, t0 + day);
        QCOMPARE(c.releases.front().guids, QStringList{CabinetKit::guid5C()});
        QCOMPARE(c.releases.front().size, newer.size);
        FeedKit::Entry unsized = newer;
        unsized.size = -1;
        c = FirmwareFeed::parseMetadata(FeedKit::metadata({unsized, older}));
        QCOMPARE(c.releases.size(), size_t(1));
        QCOMPARE(c.skipped, 1);
        QVERIFY(!FirmwareFeed::parseMetadata("<!DOCTYPE x [<!ENTITY a \"b\">]><components/>").ok);
        QVERIFY(!FirmwareFeed::parseMetadata(xml.left(xml.size() / 2)).ok);

        QProcess gzip;
        gzip.start("gzip", {"-n", "-c"});
        gzip.write(QByteArray(4096, 'x'));
        gzip.closeWriteChannel();
        QVERIFY(gzip.waitForFinished());
        const QByteArray packed = gzip.readAllStandardOutput();
        QCOMPARE(FirmwareFeed::unpack(packed, FirmwareFeed::Compression::Gzip, 4096).data.size(), 4096);
        QVERIFY(!FirmwareFeed::unpack(packed, FirmwareFeed::Compression::Gzip, 4095).error.isEmpty());
        QVERIFY(!FirmwareFeed::unpack(packed.left(packed.size() - 4), FirmwareFeed::Compression::Gzip, 8192).error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFeed)
#include "tst_feed.moc"
