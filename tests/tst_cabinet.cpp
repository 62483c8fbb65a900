// Firmware cabinets read as pure functions: the GUIDs a device is known by,
// the metainfo, and whole cabinets made by the maker's tools (gcab, jcat-tool,
// openssl), signed with Ed25519 and with PKCS#7.
#include "cabinet_kit.h"
#include "common/firmware_cabinet.h"
#include "common/firmware_image.h"
#include "store/config_notifiter.h"
#include "test_support.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray shippedImage()
{
    return FirmwareImage::loadResource(FirmwareImage::shippedResource(), 5120).prepared.image;
}

} // namespace

class TestCabinet : public QObject
{
    Q_OBJECT
    std::unique_ptr<CabinetKit> kit;

private slots:
    void initTestCase()
    {
        kit = std::make_unique<CabinetKit>();
        QVERIFY2(kit->error().isEmpty(), qPrintable(kit->error()));
    }
    void init() { resetStores(); }

    // As the firmware service forms them (Python's uuid5 in the DNS namespace
    // gives the expected values); a metainfo may also name an instance ID.
    void deviceGuids()
    {
        QCOMPARE(FirmwareCabinet::instanceId(0x1209, 0x5C), QString("HIDRAW\\VEN_1209&DEV_005C"));
        QCOMPARE(FirmwareCabinet::guidOf(FirmwareCabinet::instanceId(0x1209, 0x5C)), CabinetKit::guid5C());
        QCOMPARE(FirmwareCabinet::guidOf(FirmwareCabinet::instanceId(0x1209, 0x5D)), CabinetKit::guid5D());
        QCOMPARE(FirmwareCabinet::providedGuid("HIDRAW\\VEN_1209&DEV_005D"), CabinetKit::guid5D());
        QCOMPARE(FirmwareCabinet::providedGuid(CabinetKit::guid5C().toUpper()), CabinetKit::guid5C());
        FirmwareCabinet::Release release;
        release.guids = {CabinetKit::guid5D()};
        QVERIFY(FirmwareCabinet::providesFor(release, 0x1209, 0x5D));
        QVERIFY(!FirmwareCabinet::providesFor(release, 0x1209, 0x5C));
    }

    void metainfo_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("components: only the firmware ones count")
            << QByteArray("<components><component type=\"desktop-application\"><id>app</id></component>"
                          "<component type=\"firmware\"><id>a</id></component>"
                          "<component type=\"firmware\"><id>b</id></component></components>")
            << QString() << QStringList{"a", "b"};
        QTest::newRow("not well-formed") << QByteArray("<component type=\"firmware\">\n<id>a</id>\n</compo>") << "line 3"
                                         << QStringList{};
        QTest::newRow("not AppStream") << QByteArray("<html/>") << "its root is \"html\"" << QStringList{};
        QTest::newRow("nested too deeply") << QByteArray("<component>") + QByteArray("<a>").repeated(40)
                                                  + QByteArray("</a>").repeated(40) + "</component>"
                                           << "nest deeper" << QStringList{};
        QTest::newRow("an entity that expands without end")
            << QByteArray("<!DOCTYPE c [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                          "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                          "<component type=\"firmware\"><id>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</id></component>")
            << "entity" << QStringList{};
    }
    void metainfo()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, error);
        QFETCH(QStringList, ids);
        const FirmwareCabinet::Metainfo m = FirmwareCabinet::parseMetainfo(xml);
        QCOMPARE(m.ok, error.isEmpty());
        QVERIFY2(m.error.contains(error), qPrintable(m.error));
        QStringList got;
        for (const auto &c : m.firmware)
            got << c.id;
        QCOMPARE(got, ids);
    }

    // What the maker's metainfo says, as the program shows it: the name and
    // the notes in the metainfo's own language, the notes as plain text.
    void metainfoRelease()
    {
        const QByteArray image("image");
        const FirmwareCabinet::Metainfo m =
            FirmwareCabinet::parseMetainfo(CabinetKit::metainfo(image, "2.1:0417", {"HIDRAW\\VEN_1209&DEV_005C"}));
        QVERIFY2(m.ok, qPrintable(m.error));
        QCOMPARE(m.firmware.size(), size_t(1));
        const FirmwareCabinet::Component &c = m.firmware.front();
        QCOMPARE(c.id, QString("com.tavlo.Tavlo.firmware"));
        QCOMPARE(c.name, QString("Tavlo"));
        QCOMPARE(c.version, QString("2.1:0417"));
        QCOMPARE(c.notes, CabinetKit::notesText());
        QCOMPARE(c.provides, QStringList{"HIDRAW\\VEN_1209&DEV_005C"});
        QCOMPARE(c.checksumFile, QString("firmware.bin"));
        QCOMPARE(c.sha256, QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    }

    // Release notes as plain text: AppStream's paragraphs and lists, markup
    // and entities only as the characters they stand for, translations left out.
    void releaseNotes_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QString>("notes");
        QTest::newRow("paragraphs and lists")
            << QByteArray("<p>One.</p><ol><li>First</li><li>Second</li></ol><ul><li>Dot</li></ul>")
            << "One.\n\n1. First\n2. Second\n\n• Dot";
        QTest::newRow("markup inside, and markup written as text")
            << QByteArray("<p>Keeps <em>REC</em> &lt;b&gt;on&lt;/b&gt; &amp; more</p>") << "Keeps REC <b>on</b> & more";
        QTest::newRow("text outside a paragraph") << QByteArray("\n  Fixes the SHIFT button.\n") << "Fixes the SHIFT button.";
        QTest::newRow("a translation only") << QByteArray("<p xml:lang=\"de\">Behebt.</p>") << "";
    }
    void releaseNotes()
    {
        QFETCH(QByteArray, description);
        QFETCH(QString, notes);
        const QByteArray xml = "<component type=\"firmware\"><id>a</id><releases><release version=\"1\"><description>"
                               + description + "</description></release></releases></component>";
        const FirmwareCabinet::Metainfo m = FirmwareCabinet::parseMetainfo(xml);
        QVERIFY2(m.ok && m.firmware.size() == 1, qPrintable(m.error));
        QCOMPARE(m.firmware.front().notes, notes);
    }

    // <requires> as the firmware service reads it, held against the unit's
    // version and the program's own (1.0.0 here): what is met, what is not,
    // and what cannot be read or checked, which is never met.
    void requirements_data()
    {
        QTest::addColumn<QByteArray>("needs");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("refusal"); // a part of the sentence; empty: met
        const auto row = [](const char *name, const char *needs, const char *unit, const char *refusal) {
            QTest::newRow(name) << QByteArray(needs) << QString(unit) << QString(refusal);
        };
        const char *ge3 = "<firmware compare=\"ge\" version=\"3.0:0000\"/>";
        row("ge, met", ge3, "3.0:0", "");
        row("ge, not met", ge3, "1.0:100",
            "requires a Tavlo that runs firmware 3.0:0000 or newer (firmware ge 3.0:0000); this Tavlo runs 1.0:100.");
        row("ge, by the build", "<firmware compare=\"ge\" version=\"2.1:0417\"/>", "2.1:0416", "this Tavlo runs 2.1:0416");
        row("eq, leading zeros do not count", "<firmware compare=\"eq\" version=\"2.1:417\"/>", "2.1:0417", "");
        row("eq, not met", "<firmware compare=\"eq\" version=\"2.1:417\"/>", "2.1:0418", "exactly 2.1:417");
        row("ne", "<firmware compare=\"ne\" version=\"1.0:7\"/>", "1.0:7", "other than 1.0:7");
        row("lt", "<firmware compare=\"lt\" version=\"2.0\"/>", "1.9:5", "");
        row("lt at the edge", "<firmware compare=\"lt\" version=\"2.0:0\"/>", "2.0:0", "older than 2.0:0");
        row("le at the edge", "<firmware compare=\"le\" version=\"2.0:0\"/>", "2.0:0", "");
        row("gt at the edge", "<firmware compare=\"gt\" version=\"2.0:0\"/>", "2.0:0", "newer than 2.0:0");
        row("glob, met", "<firmware compare=\"glob\" version=\"2.*:04??\"/>", "2.1:0417", "");
        row("glob, not met", "<firmware compare=\"glob\" version=\"2.*\"/>", "12.1:0", "matching 2.*");
        row("a unit that says nothing", ge3, "0.0:0", "does not say which version it runs");
        row("a unit that did not answer", ge3, "0.0", "does not say which version it runs");
        row("a unit's version of no order", ge3, "beta", "the version beta this Tavlo reports has no order");
        row("this program, met", "<id compare=\"ge\" version=\"1.0.0\">com.tavlo.Updater</id>", "1.0:7", "");
        row("this program, too old", "<id compare=\"ge\" version=\"1.1\">com.tavlo.Updater</id>", "1.0:7",
            "requires Tavlo Updater 1.1 or newer (com.tavlo.Updater ge 1.1); this is Tavlo Updater 1.0.0.");
        row("another component", "<id compare=\"ge\" version=\"1.5.0\">org.freedesktop.fwupd</id>", "1.0:7",
            "cannot check (org.freedesktop.fwupd ge 1.5.0): the version of org.freedesktop.fwupd is not known here.");
        row("the computer's hardware", "<hardware>6de5d951-d755-576b-bd09-c5cf66b27234</hardware>", "1.0:7",
            "cannot check (hardware 6de5d951-d755-576b-bd09-c5cf66b27234)");
        row("the bootloader's version", "<firmware compare=\"ge\" version=\"1.0\">bootloader</firmware>", "1.0:7",
            "cannot check (firmware bootloader ge 1.0)");
        row("another device", "<firmware compare=\"ge\" version=\"1.0\">c972507a-18d1-58a1-942c-5f9411f163ab</firmware>", "1.0:7",
            "cannot check");
        row("a parent device", "<firmware depth=\"1\" compare=\"ge\" version=\"1.0\"/>", "1.0:7", "another device");
        row("a comparison not known", "<firmware compare=\"regex\" version=\"2\\..*\"/>", "2.1:0417",
            "the comparison \"regex\" is not known here");
        row("no comparison", "<firmware version=\"1.0\"/>", "1.0:7", "cannot be read (firmware 1.0): it gives no comparison");
        row("no version", "<firmware compare=\"ge\"/>", "1.0:7", "cannot be read (firmware ge): it gives no version");
        row("a version of no order", "<firmware compare=\"ge\" version=\"3.x\"/>", "4.0:0", "its version \"3.x\" has no order");
        row("text outside any requirement", "firmware ge 3.0", "4.0:0", "cannot be read");
        row("all met", "<firmware compare=\"ge\" version=\"1.0\"/><id compare=\"le\" version=\"2.0\">com.tavlo.Updater</id>",
            "1.0:7", "");
        row("the first one not met names it",
            "<firmware compare=\"ge\" version=\"1.0\"/><firmware compare=\"lt\" version=\"1.0:5\"/>", "1.0:7",
            "older than 1.0:5 (firmware lt 1.0:5)");
    }
    void requirements()
    {
        QFETCH(QByteArray, needs);
        QFETCH(QString, unit);
        QFETCH(QString, refusal);
        const QByteArray xml = "<component type=\"firmware\"><id>a</id><requires>" + needs
                               + "</requires><releases><release version=\"1\"/></releases></component>";
        const FirmwareCabinet::Metainfo m = FirmwareCabinet::parseMetainfo(xml);
        QVERIFY2(m.ok && m.firmware.size() == 1, qPrintable(m.error));
        const auto &req = m.firmware.front().requirements;
        QVERIFY(!req.empty());
        const QString why = FirmwareRequirements::refusal(req, unit, QStringLiteral("1.0.0"));
        if (refusal.isEmpty())
            QVERIFY2(why.isEmpty(), qPrintable(why));
        else
            QVERIFY2(why.contains(refusal), qPrintable(why));
        // What holds whatever the unit (the program, what cannot be read or
        // checked) is decided without one: the cabinet is refused at its load.
        const bool unitDecides = why.contains("requires a Tavlo that runs firmware");
        QCOMPARE(FirmwareRequirements::programRefusal(req, QStringLiteral("1.0.0")), unitDecides ? QString() : why);
    }

    // Cabinets as a maker makes them, with requirements: one that only a unit
    // can meet loads and carries them; one that no unit could ever meet (the
    // program too old, a requirement not known or not readable) is refused
    // when it is loaded. A longer wait for the product comes with the release.
    void cabinetRequirements_data()
    {
        QTest::addColumn<QString>("more");
        QTest::addColumn<QString>("error"); // a part of it; empty: it loads
        QTest::newRow("a firmware requirement")
            << "<requires><firmware compare=\"ge\" version=\"3.0:0000\"/></requires>" << QString();
        QTest::newRow("this program, met") << "<requires><id compare=\"ge\" version=\"1.0.0\">com.tavlo.Updater</id></requires>"
                                           << QString();
        QTest::newRow("this program, too old")
            << "<requires><id compare=\"ge\" version=\"9.0\">com.tavlo.Updater</id></requires>"
            << "its requirements are not met: The firmware requires Tavlo Updater 9.0 or newer";
        QTest::newRow("a kind not known") << "<requires><hardware>6de5d951-d755-576b-bd09-c5cf66b27234</hardware></requires>"
                                          << "cannot check (hardware";
        QTest::newRow("not readable") << "<requires><firmware compare=\"ge\"/></requires>"
                                      << "cannot be read (firmware ge)";
        QTest::newRow("a longer wait") << "<custom><value key=\"com.tavlo.Updater::RestartTimeout\">20000</value></custom>"
                                       << QString();
        QTest::newRow("a wait that is no number")
            << "<custom><value key=\"com.tavlo.Updater::RestartTimeout\">20 s</value></custom>"
            << "custom value com.tavlo.Updater::RestartTimeout is \"20 s\", not a number of milliseconds from 1 to 3600000";
        QTest::newRow("a wait of no time") << "<custom><value key=\"com.tavlo.Updater::RestartTimeout\">0</value></custom>"
                                           << "not a number of milliseconds";
        // The maker's text is quoted as it is, whatever it holds.
        QTest::newRow("a wait that is a placeholder")
            << "<custom><value key=\"com.tavlo.Updater::RestartTimeout\">%1</value></custom>"
            << "custom value com.tavlo.Updater::RestartTimeout is \"%1\", not a number of milliseconds from 1 to 3600000";
    }
    void cabinetRequirements()
    {
        QFETCH(QString, more);
        QFETCH(QString, error);
        const QByteArray image = shippedImage();
        const QString cab =
            kit->cabinet("requires", image, "2.1:0417", CabinetKit::Signer::Trusted, {CabinetKit::guid5C()}, more);
        QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
        const FirmwareCabinet::Read r = FirmwareCabinet::read(readAll(cab), {{kit->trustedKeys()}, true});
        QCOMPARE(r.ok, error.isEmpty());
        QVERIFY2(r.error.contains(error), qPrintable(r.error));
        if (!r.ok)
            return;
        const bool hasRequirement = more.contains("<requires>");
        QCOMPARE(r.release.requirements.size(), size_t(hasRequirement ? 1 : 0));
        QCOMPARE(r.release.restartTimeout, hasRequirement ? std::nullopt : std::optional<qint64>(20000));
    }

    // A cabinet signed with Ed25519 becomes the image, and what it says comes with it.
    void signedCabinetLoads()
    {
        const QByteArray image = shippedImage();
        const QString cab = kit->cabinet("good", image, "2.1:0417", CabinetKit::Signer::Trusted);
        QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
        ConfigNotifier &config = ConfigNotifier::instance();
        config.trust.keyFolders << kit->trustedKeys();
        const QString error = QCoro::waitFor(config.loadFile(cab));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(config.firmwareData, image);
        QCOMPARE(config.firmwareVersion, QString("2.1:0417"));
        QVERIFY(config.firmwareRelease);
        const FirmwareCabinet::Release &r = *config.firmwareRelease;
        QCOMPARE(r.product, QString("Tavlo"));
        QCOMPARE(r.version, QString("2.1:0417"));
        QCOMPARE(r.notes, CabinetKit::notesText());
        QCOMPARE(r.signer, QString("maker.ed25519"));
        QCOMPARE(r.sha256, QString::fromLatin1(QCryptographicHash::hash(readAll(cab), QCryptographicHash::Sha256).toHex()));
        // The plan carries it: for the product it names, and no other.
        const UpdatePlan plan = config.updatePlan();
        QVERIFY(plan.valid());
        QCOMPARE(plan.refusal(0x1209, 0x5C), QString());
        QVERIFY(plan.refusal(0x1209, 0x5D).contains("for another product"));
        // A raw image after it is for every device again, and signed by nobody.
        QVERIFY(QCoro::waitFor(config.loadFile(writeTempFile(image))).isEmpty());
        QVERIFY(!config.firmwareRelease);
        QCOMPARE(config.updatePlan().refusal(0x1209, 0x5D), QString());
        QCOMPARE(FirmwareCabinet::shownSigner(config.firmwareRelease), QString("not signed"));
    }

    // What a folder of trusted keys holds decides: a file that is not a key
    // verifies nothing and keeps no key beside it from verifying; a folder
    // without keys says so rather than blaming the signature.
    void trustedKeyFolders_data()
    {
        QTest::addColumn<QStringList>("files"); // besides the trusted key, written as "not a key"
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QString>("result"); // the signer, or what the refusal says
        QTest::newRow("the key") << QStringList{} << true << "maker.ed25519";
        QTest::newRow("files that are not keys, and the key")
            << QStringList{"a.ed25519", "a.pem", "a.der"} << true << "maker.ed25519";
        QTest::newRow("files that are not keys only")
            << QStringList{"a.ed25519", "a.pem"} << false << "no trusted key was found to check it with";
        QTest::newRow("an empty folder") << QStringList{} << false << "no trusted key was found to check it with";
        QTest::newRow("no key among other files")
            << QStringList{"README.md", "public.key"} << false << "no trusted key was found to check it with";
    }
    void trustedKeyFolders()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, withKey);
        QFETCH(QString, result);
        static const QString cab = kit->cabinet("keys", shippedImage(), "2.1:0417", CabinetKit::Signer::Trusted);
        QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
        QTemporaryDir keys;
        for (const QString &name : files) {
            QFile f(keys.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("not a key\n") > 0);
        }
        if (withKey)
            QVERIFY(QFile::copy(kit->trustedKeys() + "/maker.ed25519", keys.filePath("maker.ed25519")));
        const FirmwareCabinet::Read read = FirmwareCabinet::read(readAll(cab), {{keys.path()}});
        if (withKey) {
            QVERIFY2(read.ok, qPrintable(read.error));
            QCOMPARE(read.release.signer, result);
        } else {
            QVERIFY2(!read.ok && read.error.contains(result), qPrintable(read.error));
            QVERIFY(read.error.contains(keys.path()));
        }
    }

    // The sizes an archive declares, and how far into its folders its files
    // lie, are checked before anything is unpacked: headers that claim
    // gigabytes, or a file placed gigabytes into its folder (unpacked, every
    // byte before it costs the time of unpacking it), are refused for it, not
    // for the data that runs out while unpacking them. (The fields are set in
    // the archive's bytes, as no tool writes them.)
    void boundsBeforeUnpacking_data()
    {
        QTest::addColumn<int>("file");  // whose CFFILE entry is changed
        QTest::addColumn<int>("field"); // 0: its size (cbFile), 4: its offset in its folder (uoffFolderStart)
        QTest::addColumn<quint32>("value");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a size that claims gigabytes") << 0 << 0 << 0xF0000000u << "the cabinet's files would unpack to";
        QTest::newRow("a file 2 GiB into its folder")
            << 0 << 4 << 0x80000000u << "the cabinet's files lie so far into the archive that 2147";
        QTest::newRow("two files that overlap") << 1 << 4 << 0u << "the cabinet's files overlap in their folder";
    }
    void boundsBeforeUnpacking()
    {
        QFETCH(int, file);
        QFETCH(int, field);
        QFETCH(quint32, value);
        QFETCH(QString, reason);
        const QString cab = kit->cabinet("claims", shippedImage(), "2.1:0417", CabinetKit::Signer::None);
        QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
        QByteArray bytes = readAll(cab);
        // The entries (CFFILE) start where the header's coffFiles points: 16 bytes, then the name.
        qsizetype at = qFromLittleEndian<quint32>(bytes.constData() + 16);
        for (int i = 0; i < file; ++i)
            at = bytes.indexOf('\0', at + 16) + 1;
        QVERIFY(at > 0 && at + 16 <= bytes.size());
        qToLittleEndian<quint32>(value, bytes.data() + at + field);
        const FirmwareCabinet::Read read = FirmwareCabinet::read(bytes, {});
        QVERIFY2(read.error.startsWith(reason), qPrintable(read.error));
    }

    // The image limit is the image's: a cabinet that holds an image of just
    // under it is larger than it, and is taken.
    void anImageAtTheLimitInACabinet()
    {
        QByteArray image = shippedImage();
        image.append(QByteArray(67107840 - image.size(), '\x5A')); // 64 MiB less 1 KiB, whole blocks
        const QString cab = kit->cabinet("large", image, "2.1:0417", CabinetKit::Signer::None);
        QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
        QVERIFY(QFileInfo(cab).size() > (qint64(64) << 20));
        const FirmwareImage::Loaded loaded = FirmwareImage::loadFile(QFile::encodeName(cab), 5120);
        QVERIFY2(loaded.ok, qPrintable(loaded.error));
        QCOMPARE(loaded.prepared.image.size(), qsizetype(67107840));
        // Unpacking is stopped when the program is told to end.
        const std::atomic<bool> stop{true};
        const FirmwareCabinet::Read stopped = FirmwareCabinet::read(readAll(cab), {}, &stop);
        QCOMPARE(stopped.error, QString("the unpacking was stopped"));
    }

    // A cabinet's image is what a chosen file would be: a cabinet inside it is not one.
    void aCabinetWithinACabinet()
    {
        const QString inner = kit->cabinet("inner", shippedImage(), "2.1:0417", CabinetKit::Signer::None);
        const QByteArray innerBytes = readAll(inner);
        const QString outer = kit->cabinet("outer", innerBytes, "2.1:0417", CabinetKit::Signer::None);
        QVERIFY2(!outer.isEmpty(), qPrintable(kit->error()));
        const FirmwareImage::Loaded loaded = FirmwareImage::loadFile(QFile::encodeName(outer), 5120);
        QCOMPARE(loaded.error, QString("its firmware file firmware.bin is itself a cabinet, which is not an image"));
    }

    // The signature file is gzip-compressed JSON that libjcat would inflate and
    // parse without a bound: a small one that inflates to many megabytes, or
    // nests its brackets deep enough to exhaust the stack, is refused unread.
    void signatureFileBounds_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("reason");
        QTest::newRow("inflates to 16 MiB") << QByteArray(16 << 20, ' ') << "would unpack to more than 1048576 bytes";
        QTest::newRow("brackets nested 200000 deep") << QByteArray(200000, '[') << "nests deeper than 32 levels";
        QTest::newRow("brackets in a string count for nothing")
            << "{\"JcatVersionMajor\":0,\"JcatVersionMinor\":1,\"Items\":[{\"Id\":\"" + QByteArray(200, '[')
                   + "\\\"\",\"Blobs\":[]}]}"
            << "";
    }
    void signatureFileBounds()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reason);
        QProcess gzip;
        gzip.start("gzip", {"-9", "-c"});
        QVERIFY(gzip.waitForStarted());
        gzip.write(json);
        gzip.closeWriteChannel();
        QVERIFY(gzip.waitForFinished(60000) && gzip.exitCode() == 0);
        const QByteArray jcat = gzip.readAllStandardOutput();
        QVERIFY(jcat.size() < (1 << 20));
        const QByteArray image = shippedImage();
        const QString cab = kit->make("jcat",
                                      {{"firmware.bin", image},
                                       {"firmware.metainfo.xml", CabinetKit::metainfo(image, "2.1:0417")},
                                       {"firmware.jcat", jcat}},
                                      CabinetKit::Signer::None);
        QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
        const FirmwareCabinet::Read read = FirmwareCabinet::read(readAll(cab), {{kit->trustedKeys()}});
        if (reason.isEmpty()) {
            QVERIFY2(read.ok, qPrintable(read.error)); // read, and signed by nothing
            QCOMPARE(read.release.signer, QString());
        } else {
            QVERIFY2(!read.ok && read.error.startsWith("its signature file firmware.jcat " + reason), qPrintable(read.error));
        }
    }

    // PKCS#7 as a maker's certificate authority signs it: the folder holds the
    // authority's certificate (PEM, or DER as *.der), the cabinet a signature
    // by a certificate it issued. A certificate out of its time is said to be,
    // with its date, not taken for a key nobody trusts.
    void pkcs7SignedCabinet_data()
    {
        QTest::addColumn<QStringList>("dates"); // the signer's -startdate and -enddate; none: from now for 30 days
        QTest::addColumn<QString>("authority"); // its file in the folder of trusted keys
        QTest::addColumn<QString>("result");    // the signer, or what the refusal says
        QTest::newRow("valid") << QStringList{} << "ca.pem"
                               << "ca.pem";
        QTest::newRow("the authority as DER") << QStringList{} << "ca.der"
                                              << "ca.der";
        QTest::newRow("expired") << QStringList{"20200101000000Z", "20200201000000Z"} << "ca.pem"
                                 << "the signature of \"firmware.bin\" is not valid now: ca.pem would verify it, but the "
                                    "certificate \"CN=Tavlo Release Signing\" expired on 2020-02-01";
        QTest::newRow("not yet valid") << QStringList{"20990101000000Z", "20990201000000Z"} << "ca.pem"
                                       << "ca.pem would verify it, but the certificate \"CN=Tavlo Release Signing\" is not "
                                          "valid before 2099-01-01";
    }
    void pkcs7SignedCabinet()
    {
        QFETCH(QStringList, dates);
        QFETCH(QString, authority);
        QFETCH(QString, result);
        QTemporaryDir dir;
        const QByteArray image = shippedImage();
        const auto write = [&](const QString &name, const QByteArray &content) {
            QFile f(dir.filePath(name));
            return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
        };
        QVERIFY(write("firmware.bin", image));
        QVERIFY(write("firmware.metainfo.xml", CabinetKit::metainfo(image, "2.1:0417")));
        QVERIFY(write("leaf.ext", "keyUsage=critical,digitalSignature\nbasicConstraints=CA:FALSE\n"));
        // openssl ca, which takes the dates of a certificate as given.
        QVERIFY(write("ca.cnf", "[ca]\ndefault_ca = c\n[c]\ndatabase = index.txt\nserial = serial\nnew_certs_dir = .\n"
                                "default_md = sha256\npolicy = p\nunique_subject = no\n[p]\ncommonName = supplied\n"
                                "[leaf]\nkeyUsage=critical,digitalSignature\nbasicConstraints=CA:FALSE\n"));
        QVERIFY(write("index.txt", "") && write("serial", "01\n"));
        QVERIFY(QDir(dir.path()).mkdir("keys"));
        const QStringList issue =
            dates.isEmpty()
                ? QStringList{"openssl", "x509",        "-req",   "-in",    "signer.csr",
                              "-CA",     "keys/ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                              "-out",    "signer.pem",  "-days",  "30",     "-extfile",
                              "leaf.ext"}
                : QStringList{"openssl",      "ca",       "-batch",       "-config",     "ca.cnf", "-cert",      "keys/ca.pem",
                              "-keyfile",     "ca.key",   "-in",          "signer.csr",  "-out",   "signer.pem", "-startdate",
                              dates.value(0), "-enddate", dates.value(1), "-extensions", "leaf"};
        const QList<QStringList> steps = {
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "keys/ca.pem", "-subj",
             "/CN=Tavlo Test CA", "-days", "30", "-addext", "keyUsage=critical,keyCertSign,digitalSignature", "-addext",
             "basicConstraints=critical,CA:TRUE"},
            {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr", "-subj",
             "/CN=Tavlo Release Signing"},
            issue,
            {"jcat-tool", "sign", "firmware.jcat", "firmware.bin", "signer.pem", "signer.key"},
            {"jcat-tool", "sign", "firmware.jcat", "firmware.metainfo.xml", "signer.pem", "signer.key"},
            {"gcab", "-c", "-n", "p7.cab", "firmware.bin", "firmware.metainfo.xml", "firmware.jcat"},
            {"openssl", "x509", "-in", "keys/ca.pem", "-outform", "DER", "-out", "ca.der"},
        };
        for (QStringList step : steps) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("HOME", dir.path());
            p.setProcessEnvironment(env);
            p.setWorkingDirectory(dir.path());
            p.start(step.takeFirst(), step);
            QVERIFY2(p.waitForFinished(60000) && p.exitCode() == 0, qPrintable(p.readAllStandardError()));
        }
        if (authority == "ca.der")
            QVERIFY(QFile::remove(dir.filePath("keys/ca.pem"))
                    && QFile::rename(dir.filePath("ca.der"), dir.filePath("keys/ca.der")));
        const FirmwareCabinet::Read read = FirmwareCabinet::read(readAll(dir.filePath("p7.cab")), {{dir.filePath("keys")}});
        if (dates.isEmpty()) {
            QVERIFY2(read.ok, qPrintable(read.error));
            QCOMPARE(read.release.signer, result);
            QCOMPARE(read.image, image);
        } else {
            QVERIFY2(!read.ok && read.error.contains(result), qPrintable(read.error));
        }
        const FirmwareCabinet::Read untrusted = FirmwareCabinet::read(readAll(dir.filePath("p7.cab")), {{kit->trustedKeys()}});
        QVERIFY(untrusted.error.contains("signed by no trusted key"));
    }

    // A key is a small regular file, opened without waiting and read within
    // a bound: a link to a device that never ends, a link to a FIFO that
    // never answers and a file of gigabytes are no keys, and keep the key
    // beside them from nothing. (Each is named to be tried before it.)
    void keyFilesThatAreNoKeys_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a link to /dev/zero") << "zero";
        QTest::newRow("a link to a FIFO") << "fifo";
        QTest::newRow("a file of 8 GiB") << "huge";
    }
    void keyFilesThatAreNoKeys()
    {
        QFETCH(QString, kind);
        static const QString cab = kit->cabinet("keys", shippedImage(), "2.1:0417", CabinetKit::Signer::Trusted);
        QTemporaryDir keys, elsewhere;
        const QString path = keys.filePath("a-" + kind + ".ed25519");
        if (kind == "zero")
            QVERIFY(QFile::link("/dev/zero", path));
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(elsewhere.filePath("fifo")).constData(), 0600), 0);
            QVERIFY(QFile::link(elsewhere.filePath("fifo"), path));
        }
        if (kind == "huge") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(qint64(8) << 30)); // sparse: nothing is written
        }
        QVERIFY(QFile::copy(kit->trustedKeys() + "/maker.ed25519", keys.filePath("maker.ed25519")));
        const FirmwareCabinet::Read read = FirmwareCabinet::read(readAll(cab), {{keys.path()}});
        QVERIFY2(read.ok, qPrintable(read.error));
        QCOMPARE(read.release.signer, QString("maker.ed25519"));
    }

    // Trust is this user's own: a folder of keys, or a key, that another user
    // can change is refused with its path, whatever key it holds.
    void keysAnotherUserCanChange_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner"); // owned by another user (chown, as root)
        QTest::newRow("a folder anybody may write") << "folder" << 0777 << false;
        QTest::newRow("a folder others may write") << "folder" << 0757 << false;
        QTest::newRow("a folder its group may write") << "folder" << 0770 << false;
        QTest::newRow("a folder of another user") << "folder" << 0755 << true;
        QTest::newRow("a key anybody may write") << "key" << 0666 << false;
        QTest::newRow("a key of another user") << "key" << 0644 << true;
    }
    void keysAnotherUserCanChange()
    {
        QFETCH(QString, what);
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        if (otherOwner && ::getuid() != 0)
            QSKIP("making a file of another user takes root");
        static const QString cab = kit->cabinet("keys", shippedImage(), "2.1:0417", CabinetKit::Signer::Trusted);
        QTemporaryDir keys;
        const QString key = keys.filePath("maker.ed25519");
        QVERIFY(QFile::copy(kit->trustedKeys() + "/maker.ed25519", key));
        const QString changed = what == "folder" ? keys.path() : key;
        QCOMPARE(::chmod(QFile::encodeName(changed).constData(), mode_t(mode)), 0);
        if (otherOwner)
            QCOMPARE(::chown(QFile::encodeName(changed).constData(), 65534, 65534), 0);
        const FirmwareCabinet::Read read = FirmwareCabinet::read(readAll(cab), {{keys.path()}});
        QVERIFY2(!read.ok && read.error.contains(changed + " can be changed by another user"), qPrintable(read.error));
        if (otherOwner)
            QCOMPARE(::chown(QFile::encodeName(changed).constData(), 0, 0), 0); // so that it can be removed
    }
};

QTEST_GUILESS_MAIN(TestCabinet)
#include "tst_cabinet.moc"
