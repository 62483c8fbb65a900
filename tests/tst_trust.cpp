// What holds against a hostile supplier, another local user and a
// misbehaving device: a signed cabinet is flashed as what its metainfo says,
// the device lock cannot be switched off unseen. The real tavlo-flash beside
// emulated devices, and the update flow that the window drives, each checked
// by what the emulated device itself received and holds.
#include "cabinet_kit.h"
#include "child_signal.h"
#include "common/firmware_image.h"
#include "emulated_fixture.h"
#include "store/config_notifiter.h"
#include "store/update_flow.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;
using namespace TavloSim;

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
    QMap<QString, QJsonObject> results; // each device's result event, with --json
};

QByteArray shippedImageFile()
{
    QFile f(FirmwareImage::shippedResource());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray shippedImage()
{
    return FirmwareImage::loadResource(FirmwareImage::shippedResource(), 5120).prepared.image;
}

// An image without a version block, a block long: its version table lies
// past its end. (A device keeps reporting the version it had.)
QByteArray imageWithoutVersion()
{
    QByteArray image(5120, '\x5A');
    image.replace(308, 8, QByteArray::fromHex("00000000F0FFFFFF"));
    return image;
}

// Whether the process blocks the signal now (/proc's SigBlk mask).
bool signalBlocked(qint64 pid, int sig)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigBlk:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

} // namespace

class TestTrust : public QObject
{
    Q_OBJECT
    std::unique_ptr<Emulator> emu;
    std::unique_ptr<CabinetKit> kit;
    QTemporaryDir state;

    // tavlo-flash beside the emulated devices; env changes its environment
    // (an empty value removes the variable).
    Run flash(const QStringList &args, const QMap<QString, QString> &env = {})
    {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("XDG_STATE_HOME", state.path());
        for (auto it = env.begin(); it != env.end(); ++it) {
            if (it.value().isEmpty())
                e.remove(it.key());
            else
                e.insert(it.key(), it.value());
        }
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(TAVLO_FLASH), args);
        Run r;
        if (!p.waitForFinished(60000))
            p.kill();
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts)) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o.contains("result"))
                r.results[o["device"].toString()] = o;
        }
        return r;
    }

    // A cabinet signed by the trusted key whose firmware file is named name.
    QString signedCabinet(const QString &cabName, const QString &name, const QByteArray &content, const QString &version)
    {
        return kit->make(cabName,
                         {{name, content},
                          {"firmware.metainfo.xml", CabinetKit::metainfo(content, version, {CabinetKit::guid5C()}, {}, name)}},
                         CabinetKit::Signer::Trusted, {name, "firmware.metainfo.xml"});
    }

private slots:
    void initTestCase()
    {
        kit = std::make_unique<CabinetKit>();
        QVERIFY2(kit->error().isEmpty(), qPrintable(kit->error()));
        useShortTimings();
    }
    void init()
    {
        resetStores();
        ConfigNotifier::instance().receiveTimeout = 300;
        emu = std::make_unique<Emulator>();
    }
    void cleanup() { endEmulatedTest(emu); }

    // A signed cabinet whose firmware is Intel HEX text is written as the
    // image the text describes, at the address its records give, never as
    // its letters; the device's flash holds the decoded bytes.
    void aSignedHexMemberIsDecoded()
    {
        const QString cab = signedCabinet("hex", "firmware.hex", toIntelHex(shippedImageFile(), 0x0800), "2.1:0417");
        QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
        DeviceConfig d;
        d.bootloader = true;
        emu->plug(d);
        const Run r = flash({"update", cab, "--require-signed", "--trusted-keys", kit->trustedKeys(), "--json"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
        QCOMPARE(r.results["1-1"]["version"].toString(), QString("2.1:0417"));
        QVERIFY(r.results["1-1"]["proven"].toBool());
        const DeviceRecord record = emu->record(0);
        QCOMPARE(record.writeAddress, qint64(0x0800));
        QCOMPARE(record.flash, shippedImage());
    }

    // An image without a version block is proven by its release's version:
    // the device must come back reporting it, on the command line and in the
    // flow the window drives alike.
    void theReleaseVersionIsProven_data()
    {
        QTest::addColumn<QByteArray>("reports"); // after its restart
        QTest::addColumn<bool>("proven");
        QTest::newRow("the release's version") << QByteArray("9.9:9999") << true;
        QTest::newRow("another version") << QByteArray("1.0:7") << false;
    }
    void theReleaseVersionIsProven()
    {
        QFETCH(QByteArray, reports);
        QFETCH(bool, proven);
        const QByteArray image = imageWithoutVersion();
        const QString cab = signedCabinet("noversion", "firmware.bin", image, "9.9:9999");
        QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
        DeviceConfig d;
        d.bootloader = true;
        d.version = reports; // an image without a version block leaves it as it is
        emu->plug(d);
        const Run r = flash({"update", cab, "--trusted-keys", kit->trustedKeys(), "--json"});
        QCOMPARE(r.exitCode, proven ? 0 : 1);
        const QJsonObject result = r.results["1-1"];
        QCOMPARE(result["proven"].toBool(), proven);
        QCOMPARE(result["result"].toString(), QString(proven ? "updated" : "failed"));
        if (!proven)
            QCOMPARE(result["reason"].toString(), QString("The device reports version 1.0:7, not the release's 9.9:9999."));
        QCOMPARE(emu->record(0).flash, image);

        // The flow of the window, the device table and the station.
        ConfigNotifier &config = ConfigNotifier::instance();
        config.trust.keyFolders << kit->trustedKeys();
        QVERIFY(QCoro::waitFor(config.loadFile(cab)).isEmpty());
        QTRY_VERIFY(!DevicesNotifier::instance().devices().empty());
        const auto device = DevicesNotifier::instance().devices().front();
        const auto flow = UpdateFlow::create(device, config.updatePlan(), {});
        QVERIFY(flow);
        QCOMPARE(flow->expectedVersion(), QString("9.9:9999"));
        QSignalSpy ended(flow.get(), &UpdateFlow::ended);
        flow->begin();
        QVERIFY(ended.wait(15000));
        QCOMPARE(flow->outcome(), proven ? UpdateFlow::Outcome::Completed : UpdateFlow::Outcome::Failed);
        QCOMPARE(flow->proven(), proven);
    }

    // Ctrl+C or SIGTERM while a large cabinet is loaded ends the run with
    // its line and status, whenever it comes: the unpacking is stopped, and
    // no device is touched.
    void stoppedWhileACabinetLoads()
    {
        QByteArray image = shippedImage();
        image.append(QByteArray(64 * 1024 * 1024 - 10 * 5120 - image.size(), '\x5A'));
        const QString cab = kit->cabinet("large", image, "2.1:0417", CabinetKit::Signer::None);
        QVERIFY2(!cab.isEmpty(), qPrintable(kit->error()));
        DeviceConfig d;
        d.bootloader = true;
        emu->plug(d);
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("XDG_STATE_HOME", state.path());
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(TAVLO_FLASH), {"update", cab});
        QVERIFY(p.waitForStarted());
        // Sent before the program blocks it, SIGTERM would end it the default way.
        QTRY_VERIFY_WITH_TIMEOUT(signalBlocked(p.processId(), SIGTERM), 20000);
        QVERIFY(signalChild(p, SIGTERM));
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromLocal8Bit(p.readAllStandardError()).contains("interrupted before any device was touched"));
        QVERIFY(emu->record(0).received.empty());
    }
};

QTEST_GUILESS_MAIN(TestTrust)
#include "tst_trust.moc"
